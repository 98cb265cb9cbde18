"""The desktop around the program, for the desktop end-to-end tests.

- SessionBus: a private D-Bus session bus with the accessibility bus switched on, as a desktop does
  when the user turns on a screen reader. Its socket is a path, so programs in the tests' network
  namespaces reach it.
- Accessible: reads the program and drives it through AT-SPI (atspi.py, run by the system's
  Python, which has the bindings), as a screen reader would.
- Weston: a headless Weston with a runtime directory of its own, and WaylandApp, the program on
  Qt's wayland platform there, with the client side of its Wayland connection logged.
- BareX: an X server of its own with a large screen and no window manager, where a window keeps
  exactly the size the program gives it, at any scale.
- app_env: extra environment for an App started on the shared X display.
"""

import contextlib
import json
import os
import re
import shutil
import subprocess
import tempfile

import e2e

ATSPI = os.path.join(e2e.HERE, "atspi.py")
SYSTEM_PYTHON = "/usr/bin/python3"
TOOLS = ["dbus-daemon", "dbus-send", "weston", SYSTEM_PYTHON]

# The accessible names the chat window's controls carry.
PEER_ADDRESS = "Peer address"
CONVERSATION = "Conversation"
MESSAGE = "Message"


def missing_tools():
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if not missing:
        done = subprocess.run([SYSTEM_PYTHON, "-c", "import pyatspi"], capture_output=True)
        if done.returncode != 0:
            missing.append("python3-pyatspi")
    return missing


def _descendants(pid):
    """Process ids of pid's descendants, as they are now."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError), open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            # The command name may hold blanks and parentheses; the parent id follows the last ")".
            with contextlib.suppress(Exception):
                parent = int(stat.rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def _stop_with_descendants(proc):
    """Stops proc, which this harness started, and what it started in turn (the bus activates
    the accessibility bus and its registry; Weston starts helper clients), each by its id."""
    later = _descendants(proc.pid)
    e2e.stop(proc)
    for pid in later:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, 15)


@contextlib.contextmanager
def app_env(**values):
    """Adds values to the environment that an App started inside the block inherits."""
    saved = {key: os.environ.get(key) for key in values}
    os.environ.update(values)
    try:
        yield
    finally:
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value


class _Server:
    """A server that this harness starts with a directory of its own (self._dir) and a log; it is
    ready once it listens at a socket path."""

    def _start(self, name, argv, env, log_path, socket):
        self._log = open(log_path, "wb")
        self.proc = e2e.spawn(argv, env=env, stdout=self._log, stderr=self._log,
                              stdin=subprocess.DEVNULL)
        try:
            e2e.wait_until(lambda: os.path.exists(socket) or self.proc.poll() is not None,
                           f"{name} to listen")
            if self.proc.poll() is not None:
                raise AssertionError(f"{name} ended with {self.proc.returncode}; see "
                                     f"{self._log.name}")
        except BaseException:
            self.close()
            raise

    def close(self):
        _stop_with_descendants(self.proc)
        self._log.close()
        shutil.rmtree(self._dir, ignore_errors=True)


class SessionBus(_Server):
    def __init__(self, logdir, env):
        self._dir = tempfile.mkdtemp(prefix="udpchat-e2e-bus-")
        path = os.path.join(self._dir, "bus")
        self.address = f"unix:path={path}"
        self.env = dict(env, DBUS_SESSION_BUS_ADDRESS=self.address)
        self._start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                    f"--address={self.address}"],
                    env, os.path.join(logdir, "dbus.log"), path)
        try:
            # A toolkit's accessibility bridge starts when this switch is on.
            e2e.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                     "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                     "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"],
                    env=self.env)
        except BaseException:
            self.close()
            raise


class Accessible:
    """The program with process id pid, as AT-SPI on bus shows it."""

    def __init__(self, bus, pid):
        self.bus = bus
        self.pid = pid

    def _call(self, *args):
        try:
            done = subprocess.run([SYSTEM_PYTHON, ATSPI, "--pid", str(self.pid), *args],
                                  capture_output=True, env=self.bus.env, timeout=e2e.WAIT)
        except subprocess.TimeoutExpired:
            return None
        if done.returncode not in (0, 3):
            raise AssertionError(f"atspi.py {' '.join(args)} failed with {done.returncode}: "
                                 f"{done.stderr.decode(errors='replace').strip()}")
        result = json.loads(done.stdout)
        return None if done.returncode == 3 else result

    def tree(self):
        """Every accessible object of the program (see atspi.py), or None while it has none."""
        return self._call("tree")

    def find(self, name, tree=None):
        """The object named name, or None."""
        for entry in tree if tree is not None else (self.tree() or []):
            if entry["name"] == name:
                return entry
        return None

    def wait_for(self, names, what, timeout=e2e.WAIT):
        """Polls until objects of all the names are there; returns the tree."""
        def present():
            tree = self.tree()
            return tree if tree and all(self.find(n, tree) for n in names) else None
        return e2e.wait_until(present, what, timeout, interval=0.3)

    def text(self, name):
        entry = self.find(name)
        return None if entry is None else entry.get("text")

    def set_text(self, name, text):
        result = self._call("set-text", name, text)
        if not result or not result.get("done"):
            raise AssertionError(f"could not set the text of {name!r}: {result}")

    def action(self, name, action):
        result = self._call("action", name, action)
        if not result or not result.get("done"):
            raise AssertionError(f"could not do {action!r} on {name!r}: {result}")


class Weston(_Server):
    """A headless Weston: no screen and no input devices; clients connect to its socket."""

    SOCKET = "wayland-udpchat"

    def __init__(self, logdir):
        self.runtime_dir = self._dir = tempfile.mkdtemp(prefix="udpchat-e2e-wl-")
        os.chmod(self.runtime_dir, 0o700)
        self.env = {"XDG_RUNTIME_DIR": self.runtime_dir, "WAYLAND_DISPLAY": self.SOCKET}
        self._start("weston", ["weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so",
                               f"--socket={self.SOCKET}", "--idle-time=0"],
                    dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir),
                    os.path.join(logdir, "weston.log"), os.path.join(self.runtime_dir, self.SOCKET))


class BareX:
    def __init__(self, logdir, size="2400x1600"):
        self._log = open(os.path.join(logdir, "xvfb-bare.log"), "wb")
        try:
            self.proc, name = e2e.start_xvfb(self._log, size)
        except BaseException:
            self._log.close()
            raise
        self.env = {"DISPLAY": name}

    def x(self, *argv):
        return e2e.run(list(argv), env=dict(os.environ, **self.env))

    def window(self, title, program):
        """The id of program's window titled title, once it is shown."""
        def shown():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(program.pid), "--name", f"^{re.escape(title)}$"],
                                   capture_output=True, env=dict(os.environ, **self.env),
                                   timeout=e2e.WAIT).stdout.split()
            return int(found[0]) if found else program.proc.poll() is not None
        found = e2e.wait_until(shown, f"a window titled {title!r}")
        if found is True:
            raise AssertionError(f"the program ended before showing a window:\n{program.output()}")
        return found

    def close(self):
        e2e.stop(self.proc)
        self._log.close()


class Program:
    """udpchat in a namespace with the environment env and no other display than env names."""

    def __init__(self, ns, logdir, env, label):
        self.label = label
        self.err_path = os.path.join(logdir, f"{label}.stderr")
        self._err = open(self.err_path, "wb")
        env = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", **env}
        self.proc = e2e.spawn(["ip", "netns", "exec", ns, "env", "-u", "DISPLAY",
                               "-u", "WAYLAND_DISPLAY",
                               *[f"{k}={v}" for k, v in env.items()], e2e.config.program],
                              stdout=subprocess.DEVNULL, stderr=self._err,
                              stdin=subprocess.DEVNULL)

    @property
    def pid(self):
        return self.proc.pid

    def log(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        e2e.stop(self.proc)
        self._err.close()

    def output(self):
        state = "running" if self.proc.poll() is None else f"exited with {self.proc.returncode}"
        lines = [line for line in self.log().splitlines()
                 if not re.match(r"\[\s*\d+\.\d+\]\s+(->|wl_|xdg_|zwp_|wp_)", line)]
        return f"{self.label} (pid {self.pid}, {state}); stderr without protocol lines:\n" + \
            "\n".join(lines[-60:])


class WaylandApp(Program):
    """udpchat on Weston's wayland platform, with no X display to fall back on. WAYLAND_DEBUG
    makes Qt's Wayland client log its requests to stderr."""

    def __init__(self, ns, logdir, weston, bus, label="udpchat-wayland"):
        super().__init__(ns, logdir, {**weston.env, "QT_QPA_PLATFORM": "wayland",
                                      "WAYLAND_DEBUG": "client",
                                      "DBUS_SESSION_BUS_ADDRESS": bus.address}, label)

    def toplevel_titled(self, title):
        """Whether the program has asked Weston for a toplevel window titled title."""
        return re.search(r'xdg_toplevel@\d+\.set_title\("' + re.escape(title) + r'"\)',
                         self.log()) is not None
