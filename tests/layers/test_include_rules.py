#!/usr/bin/env python3
"""The include-line rules: the repository keeps them, and a file that breaks one is named.

Usage: test_include_rules.py REPOSITORY_ROOT
"""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import include_rules  # noqa: E402

ROOT = None

# (file, its text, the line the checker must report for it, or None when the file is fine)
CASES = [
    ("app/Bad.cpp", "#include <string>\n#include <sys/socket.h>\n", "app/Bad.cpp:2"),
    ("udp/Bad.h", "#pragma once\n#  include <unistd.h>\n", "udp/Bad.h:2"),
    ("app/Qt.cpp", "#include <QWidget>\n", "app/Qt.cpp:1"),
    ("udp/Up.cpp", '#include "../app/Unit1.h"\n', "udp/Up.cpp:1"),
    ("platform/vcl/Host.cpp", "#include <QWidget>\n#include <poll.h>\n",
     "platform/vcl/Host.cpp:2"),
    ("platform/messages/Host.cpp", "#include <pthread.h>\n", "platform/messages/Host.cpp:1"),
    ("platform/winsock/Sockets.cpp", "#include <netinet/in.h>\n",
     "platform/winsock/Sockets.cpp:1"),
    ("platform/vcl/controls/TEdit.cpp", '#include "platform/vcl/application/TApplication.h"\n',
     "platform/vcl/controls/TEdit.cpp:1"),
    ("platform/encodings/Encodings.h", "#include <QString>\n", "platform/encodings/Encodings.h:1"),
    ("platform/encodings/Other.cpp", "#include <iconv.h>\n", "platform/encodings/Other.cpp:1"),
    ("platform/encodings/Encodings_iconv.cpp", "#include <iconv.h>\n", None),
    ("platform/addresses/PeerAddress.cpp", "#include <net/if.h>\n",
     "platform/addresses/PeerAddress.cpp:1"),
    ("platform/addresses/PeerAddress.h", "#include <QString>\n", "platform/addresses/PeerAddress.h:1"),
    ("platform/addresses/Interfaces_unix.cpp", "#include <net/if.h>\n", None),
    ("platform/desktop/Host.cpp", "#include <QObject>\n#include <unistd.h>\n",
     "platform/desktop/Host.cpp:2"),
    ("app/Private.cpp", '#include "platform/vcl/forms/TFormWindow_p.h"\n', "app/Private.cpp:1"),
    ("platform/desktop/Private.cpp", '#include "platform/vcl/controls/StoredValues_p.h"\n',
     "platform/desktop/Private.cpp:1"),
    ("platform/vcl/forms/TForm.cpp", '#include "platform/vcl/forms/TFormWindow_p.h"\n', None),
    ("platform/winsock/Winsock_unix.cpp", "#include <sys/socket.h>\n#include <QObject>\n", None),
    ("platform/vcl/application/TApplication.cpp",
     '#include "platform/vcl/application/TApplication.h"\n', None),
    ("platform/desktop/RegularFiles_unix.cpp", "#include <fcntl.h>\n#include <QString>\n", None),
    ("app/Fine.cpp", '#include <cstdint>\n#include "udp/NMUDP.h"\n', None),
    ("tests/AnyTest.cpp", "#include <sys/socket.h>\n", None),
    # A private header: any room of its library may include it, and its library's tests; no one
    # else, whatever the bracket.
    ("platform/vcl/forms/TForm.cpp", '#include "platform/vcl/controls/StoredValues_p.h"\n', None),
    ("tests/platform/winsock/PaceTest.cpp", '#include "platform/winsock/ReadPace_p.h"\n', None),
    ("tests/platform/vcl/MemoTest.cpp", '#include "platform/winsock/ReadAhead_p.h"\n',
     "tests/platform/vcl/MemoTest.cpp:1"),
    ("tests/app/Unit1Test.cpp", '#include "platform/vcl/memo/TMemoWidget_p.h"\n',
     "tests/app/Unit1Test.cpp:1"),
    ("tests/support/Fixture.h", "#include <platform/vcl/forms/TFormWindow_p.h>\n",
     "tests/support/Fixture.h:1"),
    ("bench/receive.cpp", '#include "platform/winsock/ReceiveQueue_p.h"\n', "bench/receive.cpp:1"),
    ("fuzz/fuzz_memo.cpp", '#include "platform/vcl/memo/TMemoLineData_p.h"\n',
     "fuzz/fuzz_memo.cpp:1"),
    ("udp/Private.cpp", '#include "platform/winsock/WinsockInternal_p.h"\n', "udp/Private.cpp:1"),
]


class IncludeRules(unittest.TestCase):
    def test_the_repository_keeps_them(self):
        self.assertEqual(include_rules.check(ROOT), [])

    def test_each_broken_rule_names_the_file_and_line(self):
        for path, text, reported in CASES:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as root:
                file = Path(root, path)
                file.parent.mkdir(parents=True)
                file.write_text(text)
                problems = include_rules.check(root)
                if reported is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertTrue(problems[0].startswith(reported + ":"), problems)


if __name__ == "__main__":
    ROOT = sys.argv.pop(1)
    unittest.main()
