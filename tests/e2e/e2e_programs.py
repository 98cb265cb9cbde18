"""The program under test and the plain-socket peer, as the end-to-end tests drive them."""

import contextlib
import itertools
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import threading

from e2e_display import display
from e2e_processes import WAIT, config, run, spawn, stop, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "peer.py")
# The Python that runs the peer as an ordinary account: the system's, which every account may
# run, where the harness's own may lie in a home folder closed to others.
SYSTEM_PYTHON = "/usr/bin/python3"
LAYOUT = os.path.join(HERE, os.pardir, os.pardir, "app", "Unit1.form")


def stored_bounds(name, layout=LAYOUT):
    """x, y, width, height (Left, Top, Width, Height) of the object named name in a stored layout:
    the form's outer bounds on the screen, or a control's in the form's client area."""
    with open(layout, encoding="utf-8") as f:
        text = f.read()
    open_objects, values, found = [], {}, False
    for line in (raw.strip() for raw in text.splitlines()):
        if line.startswith("object "):
            open_objects.append(line[len("object "):].split(":", 1)[0].strip())
            found = found or open_objects[-1] == name
        elif line == "end":
            if open_objects and open_objects.pop() == name:
                break
        elif open_objects and open_objects[-1] == name and "=" in line:
            key, value = (part.strip() for part in line.split("=", 1))
            if re.fullmatch(r"-?\d+", value):
                values[key] = int(value)
    keys = ("Left", "Top", "Width", "Height")
    if not found or any(key not in values for key in keys):
        raise ValueError(f"{layout} stores no bounds for {name}")
    return tuple(values[key] for key in keys)


# The chat window's controls, in client coordinates, and its outer bounds (frame included).
PEER_ADDRESS = stored_bounds("Edt_IpAddr")
CONVERSATION = stored_bounds("Memo1")
MESSAGE = stored_bounds("Edt_Msg")
WINDOW_BOUNDS = stored_bounds("Form1")

TITLE = "Chatting"
ERROR_TITLE = "udpchat"
PIECE = 100  # the most bytes one datagram carries


_markers = itertools.count(1)


class App:
    """One running udpchat in a namespace, on the shared display, with further program arguments
    args and further environment entries env ("NAME=value")."""

    def __init__(self, ns, logdir, label, args=(), user=None, env=()):
        """user, when given, is an ordinary account (UnprivilegedUser) the program runs as."""
        self.d = display()
        self.ns = ns
        self.label = label
        self.out_path = os.path.join(logdir, f"{label}.stdout")
        self.err_path = os.path.join(logdir, f"{label}.stderr")
        self._out = open(self.out_path, "wb")
        self._err = open(self.err_path, "wb")
        runtime_dir = user.runtime_dir if user else self.d.runtime_dir
        home = [f"HOME={user.runtime_dir}"] if user else []
        # The program's settings (the recent peers, the notification switch) are the test's own,
        # never the account's: an ordinary user's home is private already; root's gets a folder,
        # unless the test gave one (in env, or in the environment the program inherits).
        self._config = None
        if (not user and "XDG_CONFIG_HOME" not in os.environ
                and not any(e.startswith("XDG_CONFIG_HOME=") for e in env)):
            self._config = tempfile.mkdtemp(prefix="udpchat-e2e-config-")
            home.append(f"XDG_CONFIG_HOME={self._config}")
        self.program = user.program if user else config.program
        self.proc = spawn(["ip", "netns", "exec", ns, *(user.prefix() if user else []), "env",
                           f"DISPLAY={self.d.name}", "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8",
                           "LC_ALL=C.UTF-8", f"XDG_RUNTIME_DIR={runtime_dir}", *home, *env,
                           self.program, *args],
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
        if self._config:
            shutil.rmtree(self._config, ignore_errors=True)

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
        if control == PEER_ADDRESS:
            # Closes the recent peers the field may offer: an open list would take the next click.
            self.d.key("Escape")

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

    def __init__(self, ns, logdir, label, *args, user=None):
        self.label = label
        self.err_path = os.path.join(logdir, f"{label}.stderr")
        self._err = open(self.err_path, "wb")
        python, peer = (SYSTEM_PYTHON, user.peer) if user else (sys.executable, PEER)
        self.proc = spawn(["ip", "netns", "exec", ns, *(user.prefix() if user else []),
                           python, "-u", peer, *args],
                          stdout=subprocess.PIPE, stderr=self._err, stdin=subprocess.DEVNULL)
        self._lines = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        wait_until(lambda: self.ready() is not None or self.proc.poll() is not None,
                   f"{label} to start")
        if self.ready() is None:
            raise AssertionError(f"{label} did not start:\n{self.output()}")

    def _read(self):
        for raw in self.proc.stdout:
            with self._lock:
                self._lines.append(raw.decode(errors="replace").rstrip("\n"))

    def lines(self):
        with self._lock:
            return list(self._lines)

    def ready(self):
        """What the peer said after "ready" ("" for nothing), or None before it said it."""
        for line in self.lines():
            if line == "ready" or line.startswith("ready "):
                return line[len("ready "):]
        return None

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


class UnprivilegedUser:
    """An ordinary account (nobody) to run a process as, with a private runtime directory that
    it owns and copies of the program and the peer where it can read them, both in /tmp: the
    checkout may lie in a folder closed to others, and so may TMPDIR. Both go when the test
    ends."""

    NAME, GROUP = "nobody", "nogroup"

    def __init__(self):
        entry = pwd.getpwnam(self.NAME)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.runtime_dir = tempfile.mkdtemp(prefix="udpchat-e2e-user-", dir="/tmp")
        os.chown(self.runtime_dir, self.uid, self.gid)
        os.chmod(self.runtime_dir, 0o700)
        self.programs = tempfile.mkdtemp(prefix="udpchat-e2e-programs-", dir="/tmp")
        os.chmod(self.programs, 0o755)
        self.program = shutil.copy(config.program, self.programs)
        self.peer = shutil.copy(PEER, self.programs)
        reach = subprocess.run([*self.prefix(), "test", "-x", self.program, "-a", "-r", self.peer],
                               capture_output=True)
        if reach.returncode != 0:
            self.close()
            raise AssertionError(
                f"{self.NAME} cannot reach {self.programs}, where the program and the peer are "
                "copied to: a folder on its way is closed to others")

    def prefix(self):
        """The command words that run the rest as this user, without any privilege."""
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups",
                "--inh-caps=-all", "--"]

    def check(self, proc, label, program=None):
        """Checks that proc, once it runs program (when given), runs as this user and holds no
        capability; says so, or fails saying what it runs as."""
        status = f"/proc/{proc.pid}/status"

        def started():
            if proc.poll() is not None:
                return True
            with contextlib.suppress(OSError):
                return program is None or \
                    os.readlink(f"/proc/{proc.pid}/exe") == os.path.realpath(program)
            return False

        wait_until(started, f"{label} to start")
        try:
            with open(status, encoding="ascii") as f:
                fields = dict(line.split(":", 1) for line in f)
        except OSError as e:
            raise AssertionError(f"{label} ended before it could be checked: {e}") from None
        uids = [int(uid) for uid in fields["Uid"].split()]
        caps = {name: fields[name].strip() for name in ("CapPrm", "CapEff", "CapAmb")}
        if uids != [self.uid] * 4 or any(int(held, 16) for held in caps.values()):
            raise AssertionError(f"{label} must run as {self.NAME} (uid {self.uid}) without "
                                 f"capabilities, but runs with uids {uids} and {caps}")
        print(f"{label} runs as {self.NAME} (uid {self.uid}) without capabilities", flush=True)

    def close(self):
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
        shutil.rmtree(self.programs, ignore_errors=True)


def payload_bytes(datagrams):
    """The payloads of datagrams (as Peer.datagrams gives them), joined in order."""
    return b"".join(bytes.fromhex(g["hex"]) for g in datagrams)


def peer_send(ns, to, payloads, from_port=0):
    """Sends each payload (bytes) as one datagram from ns to to=(ip, port), in order."""
    run(["ip", "netns", "exec", ns, sys.executable, PEER, "send", "--to", f"{to[0]}:{to[1]}",
         "--from-port", str(from_port), *[p.hex() for p in payloads]])
