"""Harness for udpchat's end-to-end tests.

The real program runs under Xvfb with openbox as window manager, inside network namespaces that the
harness makes for each test (a veth pair between two of them, 192.0.2.1/24 and 192.0.2.2/24, and
nothing else). It is driven as a person would drive it: xdotool moves the mouse and types, and the
text of a control is read back by selecting it and copying it to the clipboard. The peer on the
other side of the link is tests/e2e/peer.py: plain sockets, none of the program's code.

Every process the harness starts dies with it (parent-death signal) and is also stopped by id when
its test ends; the namespaces are deleted at the end of each test and again at exit. Waits poll a
condition against a deadline; nothing waits a fixed time to let something happen.

A test file calls main(), which takes --program and --artifacts and exits 77 when the run cannot
happen here (not root, or a tool is missing).
"""

import argparse
import atexit
import contextlib
import functools
import itertools
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import unittest

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "peer.py")
PREFIX = "udpchat-e2e-"
TOOLS = ["Xvfb", "openbox", "xdotool", "xclip", "xwininfo", "xprop", "xkbcomp", "import", "ip", "ss",
         "setpriv"]

PORT = 5000
ADDRESS_A = "192.0.2.1"
ADDRESS_B = "192.0.2.2"

# The chat window's controls, in client coordinates: x, y, width, height.
PEER_ADDRESS = (144, 56, 377, 21)
CONVERSATION = (144, 88, 377, 337)
MESSAGE = (144, 440, 377, 21)
# Where the window's outer bounds (frame included) are on the screen: x, y, width, height.
WINDOW_BOUNDS = (192, 114, 783, 540)

TITLE = "Chatting"
ERROR_TITLE = "udpchat"

WAIT = 15.0  # default deadline, seconds
TYPE_DELAY_MS = 25

config = argparse.Namespace(program=None, artifacts=None)

# ---------------------------------------------------------------------------------------------
# Processes and clean-up

_live = []  # Popen objects still to stop
_namespaces = []  # namespace names still to delete
_made_etc_netns = not os.path.isdir("/etc/netns")
_display = None


def spawn(argv, **kwargs):
    """Starts argv so that it dies with this process, and remembers it for clean-up."""
    proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", *argv], **kwargs)
    _live.append(proc)
    return proc


def stop(proc, grace=5.0):
    """Stops a process this harness started, by its id: politely first, then for sure."""
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                proc.kill()
            proc.wait()
    if proc in _live:
        _live.remove(proc)


def run(argv, timeout=WAIT, check=True, env=None):
    """Runs a short command to its end and returns its stdout as text."""
    try:
        done = subprocess.run(argv, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired as e:
        raise AssertionError(f"{' '.join(argv)!r} did not finish within {timeout}s") from e
    if check and done.returncode != 0:
        raise AssertionError(
            f"{' '.join(argv)!r} failed with {done.returncode}: "
            f"{done.stderr.decode(errors='replace').strip()}")
    return done.stdout.decode("utf-8", errors="replace")


def wait_until(predicate, what, timeout=WAIT, interval=0.05):
    """Polls predicate until it returns something true, and returns that; fails at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:g}s waiting for {what}")
        time.sleep(interval)


def cleanup_all():
    for proc in list(reversed(_live)):
        with contextlib.suppress(Exception):
            stop(proc, grace=2.0)
    for name in list(_namespaces):
        delete_namespace(name)


def delete_namespace(name):
    subprocess.run(["ip", "netns", "delete", name], capture_output=True)
    shutil.rmtree(os.path.join("/etc/netns", name), ignore_errors=True)
    if name in _namespaces:
        _namespaces.remove(name)
    if _made_etc_netns:
        with contextlib.suppress(OSError):
            os.rmdir("/etc/netns")  # only once it is empty


def sweep_stale_namespaces():
    """Deletes namespaces that an earlier run of this harness left behind when it was killed."""
    with contextlib.suppress(FileNotFoundError):
        for name in os.listdir("/run/netns"):
            match = re.fullmatch(re.escape(PREFIX) + r"(\d+)-\d+[ab]", name)
            if match and not os.path.exists(f"/proc/{match.group(1)}"):
                delete_namespace(name)


# ---------------------------------------------------------------------------------------------
# Network namespaces

_ns_counter = itertools.count(1)


class NamespacePair:
    """Two network namespaces joined by a veth pair: a has ADDRESS_A, b has ADDRESS_B.

    Each gets its own resolv.conf naming a server on its own loopback, where none listens, so that
    a name lookup fails at once and never leaves the namespace.
    """

    def __init__(self):
        n = next(_ns_counter)
        self.a = f"{PREFIX}{os.getpid()}-{n}a"
        self.b = f"{PREFIX}{os.getpid()}-{n}b"
        try:
            for ns in (self.a, self.b):
                run(["ip", "netns", "add", ns])
                _namespaces.append(ns)
                etc = os.path.join("/etc/netns", ns)
                os.makedirs(etc, exist_ok=True)
                with open(os.path.join(etc, "resolv.conf"), "w") as f:
                    f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
                with open(os.path.join(etc, "hosts"), "w") as f:
                    f.write("127.0.0.1 localhost\n")
                run(["ip", "-n", ns, "link", "set", "lo", "up"])
            run(["ip", "-n", self.a, "link", "add", "veth-a", "type", "veth",
                 "peer", "name", "veth-b", "netns", self.b])
            run(["ip", "-n", self.a, "addr", "add", f"{ADDRESS_A}/24", "dev", "veth-a"])
            run(["ip", "-n", self.b, "addr", "add", f"{ADDRESS_B}/24", "dev", "veth-b"])
            run(["ip", "-n", self.a, "link", "set", "veth-a", "up"])
            run(["ip", "-n", self.b, "link", "set", "veth-b", "up"])
            for ns, dev in ((self.a, "veth-a"), (self.b, "veth-b")):
                wait_until(lambda: "LOWER_UP" in run(["ip", "-n", ns, "link", "show", dev]),
                           f"link {dev} in {ns} to come up")
        except BaseException:
            self.close()
            raise

    def close(self):
        delete_namespace(self.a)
        delete_namespace(self.b)

    def bound_udp(self, ns, port=PORT):
        """The lines of ss that list UDP sockets bound to port in ns."""
        out = run(["ip", "netns", "exec", ns, "ss", "-H", "-u", "-a", "-n", "-p",
                   f"sport = :{port}"])
        return [line for line in out.splitlines() if line.strip()]


# ---------------------------------------------------------------------------------------------
# The display: Xvfb, openbox, and input and output through X tools


class Display:
    def __init__(self, logdir):
        self.logdir = logdir
        self._config_home = tempfile.mkdtemp(prefix="udpchat-e2e-wm-")
        self.runtime_dir = os.path.join(self._config_home, "runtime")
        os.mkdir(self.runtime_dir, 0o700)
        self._clipboard_owner = None
        self._mapped = set()
        stem = os.path.splitext(os.path.basename(sys.argv[0]))[0]
        self._xvfb_log = open(os.path.join(logdir, f"{stem}-xvfb.log"), "wb")
        self._wm_log = open(os.path.join(logdir, f"{stem}-openbox.log"), "wb")
        read_end, write_end = os.pipe()
        self.xvfb = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                           "-dpi", "96", "-nolisten", "tcp", "-noreset"],
                          pass_fds=(write_end,), stdout=self._xvfb_log, stderr=self._xvfb_log)
        os.close(write_end)
        try:
            number = self._read_display_number(read_end)
        finally:
            os.close(read_end)
        self.name = f":{number}"
        self.env = dict(os.environ, DISPLAY=self.name)
        self.wm = spawn(["openbox", "--sm-disable"],
                        env=dict(self.env, XDG_CONFIG_HOME=self._config_home),
                        stdout=self._wm_log, stderr=self._wm_log)
        wait_until(lambda: "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                 check=False),
                   "openbox to manage the screen")

    def _read_display_number(self, fd):
        deadline = time.monotonic() + WAIT
        data = b""
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or self.xvfb.poll() is not None:
                raise AssertionError(f"Xvfb did not start; see {self._xvfb_log.name}")
            ready, _, _ = select.select([fd], [], [], min(left, 0.5))
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:
                    raise AssertionError(f"Xvfb did not start; see {self._xvfb_log.name}")
                data += chunk
        return int(data.strip())

    def close(self):
        if self._clipboard_owner is not None:
            stop(self._clipboard_owner)
        stop(self.wm)
        stop(self.xvfb)
        self._xvfb_log.close()
        self._wm_log.close()
        shutil.rmtree(self._config_home, ignore_errors=True)

    # --- plumbing

    def x(self, argv, check=True, timeout=WAIT):
        return run(argv, env=self.env, check=check, timeout=timeout)

    def xdotool(self, *args, check=True):
        return self.x(["xdotool", *args], check=check)

    # --- windows

    def windows(self, title, pid=None):
        """Visible windows whose title is exactly title (of process pid, when given)."""
        argv = ["xdotool", "search", "--all", "--onlyvisible", "--name", f"^{re.escape(title)}$"]
        if pid is not None:
            argv[3:3] = ["--pid", str(pid)]
        return [int(w) for w in self.x(argv, check=False).split()]

    def visible_titles(self):
        """Titles of all visible windows, for failure reports."""
        titles = []
        for w in self.x(["xdotool", "search", "--onlyvisible", "--name", ""], check=False).split():
            name = self.xdotool("getwindowname", w, check=False).strip()
            if name:
                titles.append(name)
        return titles

    def wait_gone(self, window, timeout=WAIT):
        wait_until(lambda: self.x(["xwininfo", "-id", str(window)], check=False).find(
            "Map State: IsViewable") < 0, f"window {window:#x} to go away", timeout)

    def outer_bounds(self, window):
        """x, y, width, height of the window with its frame, as openbox shows it."""
        frame = window
        while True:
            tree = self.x(["xwininfo", "-children", "-id", str(frame)])
            root = int(re.search(r"Root window id: (0x[0-9a-f]+)", tree).group(1), 16)
            parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1), 16)
            if parent == root:
                break
            frame = parent
        info = self.x(["xwininfo", "-id", str(frame)])
        value = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"),
                value("Width"), value("Height"))

    # --- input

    def activate(self, window):
        """Raises window and gives it the keyboard; polls until openbox agrees it is active."""
        def active():
            self.xdotool("windowactivate", "--sync", str(window), check=False)
            return self.xdotool("getactivewindow", check=False).strip() == str(window)

        wait_until(active, f"window {window:#x} to become active", interval=0.1)

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", str(window), str(x), str(y), "click", "1")

    def key(self, *keys):
        self.xdotool("key", "--delay", str(TYPE_DELAY_MS), *keys)

    def type(self, text):
        if text:
            self._map_keysyms(text)
            self.xdotool("type", "--delay", str(TYPE_DELAY_MS), "--", text)

    def _map_keysyms(self, text):
        """Gives each character of text beyond ASCII a key of its own in the display's keymap.

        Left to itself, xdotool binds such a character to a spare key just for the keystroke and
        unbinds it right after; a program that reads the keymap a moment later sees another
        character or none. Keys that stay bound make typing them as dependable as typing ASCII.
        """
        missing = [c for c in dict.fromkeys(text) if ord(c) > 0x7E and c not in self._mapped]
        if not missing:
            return
        path = os.path.join(self._config_home, "keymap.xkb")
        self.x(["xkbcomp", "-xkb", self.name, path])
        with open(path) as f:
            keymap = f.read()
        keycodes = keymap[keymap.index("xkb_keycodes"):keymap.index("xkb_types")]
        start = keymap.index("xkb_symbols")
        end = keymap.index("\n};", start)
        used = set(re.findall(r"key\s+<([^>]+)>", keymap[start:end]))
        spare = [name for name, _ in sorted(
            ((name, int(code)) for name, code in re.findall(r"<(I\d+)>\s*=\s*(\d+);", keycodes)),
            key=lambda item: item[1]) if name not in used]
        if len(spare) < len(missing):
            raise AssertionError(f"no spare keys left for {missing}")
        keys = "".join(f"    key <{name}> {{ [ U{ord(c):04X} ] }};\n"
                       for name, c in zip(spare, missing))
        with open(path, "w") as f:
            f.write(keymap[:end + 1] + keys + keymap[end + 1:])
        self.x(["xkbcomp", "-w", "0", path, self.name])
        self._mapped.update(missing)

    # --- clipboard

    def clipboard(self):
        """The clipboard's text, or None while nothing offers text."""
        done = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                              capture_output=True, env=self.env, timeout=WAIT)
        if done.returncode != 0:
            return None
        return done.stdout.decode("utf-8", errors="replace")

    def set_clipboard(self, text):
        """Puts text on the clipboard; the xclip that offers it ends when another owner takes over."""
        if self._clipboard_owner is not None:
            stop(self._clipboard_owner)
        self._clipboard_owner = spawn(
            ["xclip", "-quiet", "-i", "-selection", "clipboard"], env=self.env,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._clipboard_owner.stdin.write(text.encode())
        self._clipboard_owner.stdin.close()
        wait_until(lambda: self.clipboard() == text, "the clipboard to take a marker")

    def copy_from(self, window, *keys, timeout=5.0, activate=True):
        """Presses keys (which should copy something) in window and returns the copied text, or
        None when the clipboard did not change by the deadline."""
        sentinel = f"nothing-copied-{time.monotonic_ns()}"
        self.set_clipboard(sentinel)
        if activate:
            self.activate(window)
        self.key(*keys)

        def copied():
            text = self.clipboard()
            return text if text is not None and text != sentinel else None

        try:
            return wait_until(copied, "a copy to the clipboard", timeout)
        except AssertionError:
            return None

    # --- output

    def screenshot(self, path, window=None):
        argv = ["import", "-window", "root", path] if window is None else \
            ["import", "-frame", "-window", str(window), path]
        self.x(argv)
        return path


def display():
    """The display this test file shares among its tests, started on first use."""
    global _display
    if _display is None:
        _display = Display(config.artifacts)
    return _display


# ---------------------------------------------------------------------------------------------
# The program and the peer

_markers = itertools.count(1)


class App:
    """One running udpchat in a namespace, on the shared display."""

    def __init__(self, ns, logdir, label):
        self.d = display()
        self.ns = ns
        self.label = label
        self.out_path = os.path.join(logdir, f"{label}.stdout")
        self.err_path = os.path.join(logdir, f"{label}.stderr")
        self._out = open(self.out_path, "wb")
        self._err = open(self.err_path, "wb")
        self.proc = spawn(["ip", "netns", "exec", ns, "env", f"DISPLAY={self.d.name}",
                           "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                           f"XDG_RUNTIME_DIR={self.d.runtime_dir}", config.program],
                          stdout=self._out, stderr=self._err, stdin=subprocess.DEVNULL)
        self._window = None

    @property
    def pid(self):
        # ip netns exec and setpriv both replace themselves with what they run.
        return self.proc.pid

    def window(self, timeout=WAIT):
        if self._window is None:
            self._window = self.wait_window(TITLE, timeout)
        return self._window

    def wait_window(self, title, timeout=WAIT):
        """A visible window of this program titled title; fails early when the program ends."""
        found = wait_until(lambda: self.d.windows(title, self.pid) or self.proc.poll() is not None,
                           f"{self.label} to show a window titled {title!r}", timeout)
        if found is True:
            raise AssertionError(f"{self.label} ended (exit code {self.proc.returncode}) before "
                                 f"showing a window titled {title!r}")
        return found[0]

    def wait_exit(self, timeout=WAIT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.label} did not end within {timeout:g}s") from None

    def close_window(self):
        """Closes the chat window as a person would, with Alt+F4, and returns the exit code."""
        w = self.window()
        self.d.activate(w)
        self.d.key("alt+F4")
        return self.wait_exit()

    def stop(self):
        stop(self.proc)
        self._out.close()
        self._err.close()

    def output(self):
        parts = []
        for path in (self.out_path, self.err_path):
            with contextlib.suppress(OSError), open(path, "rb") as f:
                text = f.read().decode(errors="replace")
                parts.append(f"--- {os.path.basename(path)} ---\n{text[-4000:] or '(empty)'}")
        state = "running" if self.proc.poll() is None else f"exited with {self.proc.returncode}"
        return f"{self.label} (pid {self.pid}, {state})\n" + "\n".join(parts)

    # --- controls

    @staticmethod
    def centre(control):
        x, y, w, h = control
        return x + w // 2, y + h // 2

    def focus(self, control):
        w = self.window()
        self.d.activate(w)
        self.d.click(w, *self.centre(control))

    def read(self, control):
        """The whole text of a control, read as a person would: a marker typed at its end, all
        selected and copied, the marker taken off again. Works for an empty control too.

        Only for controls that nothing else changes meanwhile: a line arriving in the conversation
        box while the marker is in it would end up in the wrong place."""
        multiline = control == CONVERSATION
        to_end = "ctrl+End" if multiline else "End"
        marker = f"qz{next(_markers)}zq"
        self.focus(control)
        self.d.key(to_end)
        self.d.type(marker)
        text = self.d.copy_from(self.window(), "ctrl+a", "ctrl+c", timeout=WAIT, activate=False)
        self.d.key(to_end, *["BackSpace"] * len(marker))
        if text is None or marker not in text:
            raise AssertionError(f"could not read the control at {control}: copied {text!r}")
        return text.replace(marker, "", 1)

    def copy_all(self, control):
        """Selects all of a control and copies it without changing it; None when nothing was
        copied (an empty control, for one)."""
        self.focus(control)
        return self.d.copy_from(self.window(), "ctrl+a", "ctrl+c", activate=False)

    def fill(self, control, text):
        """Replaces the text of a one-line field with text, and checks that it arrived."""
        self.focus(control)
        self.d.key("ctrl+a", "BackSpace")
        self.d.type(text)
        typed = self.read(control)
        if typed != text:
            raise AssertionError(f"typed {text!r} into the field at {control} but it holds {typed!r}")

    def send(self, text):
        """Types a message into the message field and presses Return."""
        self.fill(MESSAGE, text)
        self.focus(MESSAGE)
        self.d.key("End", "Return")

    def conversation_lines(self, expected, timeout=WAIT):
        """Polls the conversation box until it holds exactly the lines expected; returns what it
        held last either way."""
        seen = [None]

        def holds():
            text = self.copy_all(CONVERSATION)
            seen[0] = text
            return text is not None and lines(text) == expected

        with contextlib.suppress(AssertionError):
            wait_until(holds, f"the lines {expected!r}", timeout, interval=0.2)
        return lines(seen[0]) if seen[0] is not None else []


def lines(text):
    """The lines of the conversation box's text; one line break at the very end is not a line."""
    if text.endswith("\n"):
        text = text[:-1]
    return text.split("\n") if text else []


class Peer:
    """peer.py in a namespace; its output lines are collected as they come."""

    def __init__(self, ns, logdir, label, *args):
        self.label = label
        self.err_path = os.path.join(logdir, f"{label}.stderr")
        self._err = open(self.err_path, "wb")
        self.proc = spawn(["ip", "netns", "exec", ns, sys.executable, "-u", PEER, *args],
                          stdout=subprocess.PIPE, stderr=self._err, stdin=subprocess.DEVNULL)
        self._lines = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        wait_until(lambda: "ready" in self.lines() or self.proc.poll() is not None,
                   f"{label} to start")
        if "ready" not in self.lines():
            raise AssertionError(f"{label} did not start:\n{self.output()}")

    def _read(self):
        for raw in self.proc.stdout:
            with self._lock:
                self._lines.append(raw.decode(errors="replace").rstrip("\n"))

    def lines(self):
        with self._lock:
            return list(self._lines)

    def datagrams(self):
        return [json.loads(line) for line in self.lines() if line.startswith("{")]

    def stop(self):
        stop(self.proc)
        self._reader.join(WAIT)
        self.proc.stdout.close()
        self._err.close()

    def output(self):
        with contextlib.suppress(OSError), open(self.err_path, "rb") as f:
            err = f.read().decode(errors="replace")[-2000:]
        state = "running" if self.proc.poll() is None else f"exited with {self.proc.returncode}"
        return f"{self.label} ({state})\n--- stdout ---\n" + "\n".join(self.lines()[-50:]) + \
            f"\n--- stderr ---\n{err}"


def peer_send(ns, to, payloads, from_port=0):
    """Sends each payload (bytes) as one datagram from ns to to=(ip, port), in order."""
    run(["ip", "netns", "exec", ns, sys.executable, PEER, "send", "--to", f"{to[0]}:{to[1]}",
         "--from-port", str(from_port), *[p.hex() for p in payloads]])


# ---------------------------------------------------------------------------------------------
# Test cases


def _diagnosed(method):
    @functools.wraps(method)
    def wrapper(self, *args, **kwargs):
        try:
            return method(self, *args, **kwargs)
        except unittest.SkipTest:
            raise
        except BaseException:
            self.diagnose()
            raise
    return wrapper


class Case(unittest.TestCase):
    """A test with the shared display, fresh namespaces, and a report on failure: a screenshot,
    the visible windows, and what the programs and peers printed."""

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        for name, value in list(vars(cls).items()):
            if name.startswith("test") and callable(value):
                setattr(cls, name, _diagnosed(value))

    def setUp(self):
        self.d = display()
        self.logdir = os.path.join(config.artifacts, self.id().split(".", 1)[-1])
        os.makedirs(self.logdir, exist_ok=True)
        self._apps = []
        self._peers = []
        self._failures = 0

    def namespaces(self):
        pair = NamespacePair()
        self.addCleanup(pair.close)
        return pair

    def start_app(self, ns, label="udpchat"):
        app = App(ns, self.logdir, label)
        self._apps.append(app)
        self.addCleanup(app.stop)
        return app

    def start_peer(self, ns, label, *args):
        peer = Peer(ns, self.logdir, label, *args)
        self._peers.append(peer)
        self.addCleanup(peer.stop)
        return peer

    def error_box(self, app, screenshot=None):
        """Waits for app's error box, checks that it is modal, copies its text with Ctrl+C (as a
        person would to report it), closes it with Return and returns the copied text."""
        box = app.wait_window(ERROR_TITLE)
        if screenshot:
            self.d.screenshot(os.path.join(config.artifacts, screenshot), box)
        state = self.d.x(["xprop", "-id", str(box), "_NET_WM_STATE"])
        self.assertIn("_NET_WM_STATE_MODAL", state, "the error box is not modal")
        text = self.d.copy_from(box, "ctrl+c")
        self.assertIsNotNone(text, "Ctrl+C in the error box copied nothing")
        self.assertIn(ERROR_TITLE, text, "the copied text lacks the box's caption")
        self.d.activate(box)
        self.d.key("Return")
        self.d.wait_gone(box)
        return text

    @contextlib.contextmanager
    def subcase(self, **params):
        with self.subTest(**params):
            try:
                yield
            except unittest.SkipTest:
                raise
            except BaseException:
                self.diagnose(params)
                raise

    def diagnose(self, params=None):
        """Writes what helps to understand a failure to stderr, while everything still runs."""
        self._failures += 1
        report = [f"==== {self.id()} failed{' for ' + repr(params) if params else ''}"]
        with contextlib.suppress(Exception):
            path = os.path.join(self.logdir, f"failure-{self._failures}.png")
            self.d.screenshot(path)
            report.append(f"screenshot: {path}")
        with contextlib.suppress(Exception):
            report.append(f"visible windows: {self.d.visible_titles()}")
        for app in self._apps:
            with contextlib.suppress(Exception):
                report.append(app.output())
        for peer in self._peers:
            with contextlib.suppress(Exception):
                report.append(peer.output())
        print("\n".join(report), file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# Entry


def _on_signal(signum, _frame):
    raise KeyboardInterrupt(f"signal {signum}")


def main():
    global _display
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    args, rest = parser.parse_known_args()

    if os.geteuid() != 0:
        print("skipped: the end-to-end tests make network namespaces and need root", flush=True)
        sys.exit(SKIP)
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"skipped: missing tools: {' '.join(missing)} (scripts/setup installs them)",
              flush=True)
        sys.exit(SKIP)
    if not (os.path.isfile(args.program) and os.access(args.program, os.X_OK)):
        print(f"error: no program at {args.program}", file=sys.stderr, flush=True)
        sys.exit(1)

    config.program = os.path.abspath(args.program)
    config.artifacts = os.path.abspath(args.artifacts)
    os.makedirs(config.artifacts, exist_ok=True)
    atexit.register(cleanup_all)
    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, _on_signal)
    sweep_stale_namespaces()

    try:
        program = unittest.main(module="__main__", argv=[sys.argv[0], *rest], exit=False,
                                verbosity=2)
    except BaseException:
        traceback.print_exc()
        sys.exit(1)
    finally:
        if _display is not None:
            _display.close()
            _display = None
        cleanup_all()
    result = program.result
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
