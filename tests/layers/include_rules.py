#!/usr/bin/env python3
"""The layers' include rules that no include directory can hold, read from the include lines.

The build keeps Qt and the other layers' headers away from a layer (see CMakeLists.txt here), but
the host's own headers (<sys/socket.h>, <unistd.h>) are on every compiler's path. So:
  - app/ and udp/ include, in angle brackets, only the C++ standard library;
  - platform/messages/, platform/desktop/ and platform/vcl/ add Qt to that, never a host header,
    but for the *_unix.cpp files of platform/desktop/ named below (Qt opens no file without
    blocking on a FIFO, makes nothing private whatever the umask, cuts no file back after a write
    that stopped part way, and has no signals);
  - platform/winsock/ adds Qt, and only Winsock_unix.cpp includes host headers (their macros
    share names with the layer's constants);
  - platform/encodings/ includes no Qt, and only Encodings_iconv.cpp includes a host header
    (the C library's <iconv.h>);
  - platform/addresses/ includes no Qt, and only Interfaces_unix.cpp includes a host header
    (the interfaces' names and numbers, for zones);
  - inside platform/vcl/, only TApplication's own files include TApplication.h: the rest of the
    library reaches the application object through the hooks it installs;
  - a header named *_p.h is private to its library (platform/NAME/ with all its folders, or one
    of app/, udp/, bench/, fuzz/, tests/): only files of that library include it, and the
    library's own tests (tests/platform/NAME/), which look inside; this one rule holds for the
    tests, benchmarks and fuzz targets too;
  - no include climbs out of its folder with "..".

Run with the repository's root; prints one line per broken rule, naming the file and line, and
exits 1 if there is any.
"""

import re
import sys
from pathlib import Path

# The C++20 standard library's headers, the C ones in their <cxxx> form included.
STANDARD = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine
csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
exception execution filesystem format forward_list fstream functional future initializer_list
iomanip ios iosfwd iostream istream iterator latch limits list locale map memory memory_resource
mutex new numbers numeric optional ostream queue random ranges ratio regex scoped_allocator
semaphore set shared_mutex source_location span sstream stack stdexcept stop_token streambuf
string string_view syncstream system_error thread tuple type_traits typeindex typeinfo
unordered_map unordered_set utility valarray variant vector version
""".split())

QT = re.compile(r"^Qt?[A-Z][A-Za-z0-9]*(/Q[A-Za-z0-9]+)?$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = {".h", ".hpp", ".cpp", ".cc", ".in"}


def kind(header):
    if header in STANDARD:
        return "standard"
    if QT.match(header):
        return "qt"
    return "host"


# The desktop services' files that make the system's calls themselves: Qt opens no file without
# blocking on a FIFO, makes no file or folder private whatever the umask, and has no signals.
HOST_FILES_OF_DESKTOP = {
    "platform/desktop/RegularFiles_unix.cpp",
    "platform/desktop/PrivateFiles_unix.cpp",
    "platform/desktop/TerminationSignals_unix.cpp",
    "platform/desktop/AppendFiles_unix.cpp",
    "platform/desktop/FileCalls_unix.cpp",
}


def rules_for(path):
    """What the file at path (relative to the root, with forward slashes) may include."""
    if path.startswith(("app/", "udp/")):
        return {"standard"}
    if path in HOST_FILES_OF_DESKTOP:
        return {"standard", "qt", "host"}
    if path.startswith(("platform/messages/", "platform/desktop/", "platform/vcl/")):
        return {"standard", "qt"}
    if path == "platform/winsock/Winsock_unix.cpp":
        return {"standard", "qt", "host"}
    if path.startswith("platform/winsock/"):
        return {"standard", "qt"}
    if path == "platform/encodings/Encodings_iconv.cpp":
        return {"standard", "host"}
    if path.startswith("platform/encodings/"):
        return {"standard"}
    if path == "platform/addresses/Interfaces_unix.cpp":
        return {"standard", "host"}
    if path.startswith("platform/addresses/"):
        return {"standard"}
    return None


def library_of(path):
    """The library a repository path belongs to: platform/NAME for the platform's, else its top
    folder."""
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "platform" else parts[0]


def may_include_private(path, header):
    """Whether the file at path may include the private header: its library's own files may, and
    so may that library's tests."""
    library = library_of(header)
    return library_of(path) == library or path.startswith(f"tests/{library}/")


# The folders whose sources are read: the program's, its tests', benchmarks' and fuzz targets'.
FOLDERS = ("app/", "udp/", "platform/", "tests/", "bench/", "fuzz/")


def check(root):
    root = Path(root)
    problems = []
    for file in sorted(root.glob("*/**/*")):
        if file.suffix not in SOURCES or not file.is_file():
            continue
        path = file.relative_to(root).as_posix()
        if not path.startswith(FOLDERS):
            continue
        allowed = rules_for(path)
        lines = file.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            bracket, header = match.groups()
            where = f"{path}:{number}"
            if header.endswith("_p.h") and not may_include_private(path, header):
                problems.append(f"{where}: includes {header}, private to its library")
            elif allowed is None:
                continue
            elif ".." in header.split("/"):
                problems.append(f"{where}: includes {header} by climbing out of its folder")
            elif bracket == "<" and kind(header) not in allowed:
                what = "a Qt header" if kind(header) == "qt" else "a host header"
                problems.append(f"{where}: includes {what}, <{header}>, which its layer may not")
            elif (bracket == '"' and header == "platform/vcl/application/TApplication.h"
                  and path.startswith("platform/vcl/")
                  and not path.startswith("platform/vcl/application/TApplication.")):
                problems.append(f"{where}: includes TApplication.h from below it in the library")
    return problems


def main(argv):
    if len(argv) != 2:
        print(f"usage: {argv[0]} REPOSITORY_ROOT", file=sys.stderr)
        return 2
    problems = check(argv[1])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
