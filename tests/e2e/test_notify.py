#!/usr/bin/env python3
"""End-to-end, on the X display and under a headless Weston: desktop notifications of received
lines, shown by Debian's dunst on a private session bus and read back with dunstctl; the calls the
program makes are counted with dbus-monitor. The bus starts no service by itself, so a run without
dunst has no server."""

import contextlib
import html
import json
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time

import e2e
import e2e_desktop as desktop
from e2e import ADDRESS_A, CONVERSATION, PORT, TITLE

TOOLS = ["dbus-daemon", "dbus-monitor", "dunst", "dunstctl", "xmessage", "weston"]

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Notifications stay until closed, and history keeps every one of a test.
DUNSTRC = """[global]
    markup = full
    history_length = 1000
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
"""

MENU_ITEM = "Notify When a Message Arrives"


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def missing_tools():
    return [tool for tool in TOOLS if shutil.which(tool) is None]


class Bus(desktop._Server):
    """A session bus with no services to start: only what the test runs on it answers."""

    def __init__(self, logdir):
        self._dir = tempfile.mkdtemp(prefix="udpchat-e2e-notify-")
        path = os.path.join(self._dir, "bus")
        self.address = f"unix:path={path}"
        config = os.path.join(self._dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(path=path))
        self._start("dbus-daemon", ["dbus-daemon", f"--config-file={config}", "--nofork",
                                    "--nopidfile"],
                    dict(os.environ), os.path.join(logdir, "dbus.log"), path)


class Dunst:
    """dunst on the bus and the shared display, and its control tool."""

    def __init__(self, logdir, bus, display_env):
        self.env = dict(display_env, DBUS_SESSION_BUS_ADDRESS=bus.address)
        self._conf = os.path.join(logdir, "dunstrc")
        with open(self._conf, "w") as f:
            f.write(DUNSTRC)
        self._log = open(os.path.join(logdir, "dunst.log"), "wb")
        self.proc = e2e.spawn(["dunst", "-conf", self._conf], env=self.env, stdout=self._log,
                              stderr=self._log, stdin=subprocess.DEVNULL)
        e2e.wait_until(lambda: self.ctl("is-paused", check=False).strip() in ("false", "true"),
                       "dunst to own the notification service")
        self.stopped = False

    def ctl(self, *args, check=True):
        return e2e.run(["dunstctl", *args], env=self.env, check=check)

    def count(self):
        """Notifications displayed, waiting and in history: each one ever shown, once."""
        out = self.ctl("count")
        return sum(int(line.rsplit(":", 1)[1]) for line in out.splitlines() if ":" in line)

    def shown(self):
        """(summary, body) of every notification shown so far, oldest first; closes the
        displayed ones, which moves them into the history."""
        self.ctl("close-all")
        e2e.wait_until(lambda: self.ctl("count", "displayed").strip() == "0",
                       "the notifications to close")
        entries = json.loads(self.ctl("history"))["data"][0]
        return [(entry["summary"]["data"], entry["body"]["data"])
                for entry in sorted(entries, key=lambda e: e["id"]["data"])]

    def bodies(self):
        return [body for _, body in self.shown()]

    def freeze(self):
        """Stops dunst without ending it: calls to it wait forever."""
        os.kill(self.proc.pid, signal.SIGSTOP)
        self.stopped = True

    def close(self):
        if self.proc.poll() is None and self.stopped:
            os.kill(self.proc.pid, signal.SIGCONT)
        e2e.stop(self.proc)
        self._log.close()


class Monitor:
    """dbus-monitor on the bus, counting the program's calls to the notification service."""

    def __init__(self, logdir, bus):
        self.path = os.path.join(logdir, "dbus-monitor.log")
        self._out = open(self.path, "wb")
        self.proc = e2e.spawn(["dbus-monitor", "--address", bus.address,
                               "type='method_call',interface='org.freedesktop.Notifications'"],
                              stdout=self._out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        # Becoming a monitor ends with the monitor losing its own name.
        e2e.wait_until(lambda: b"NameLost" in self.log(), "dbus-monitor to listen")

    def log(self):
        with open(self.path, "rb") as f:
            return f.read()

    def calls(self, member):
        return self.log().count(f"member={member}\n".encode())

    def close(self):
        e2e.stop(self.proc)
        self._out.close()


class NotifyCase(e2e.Case):
    def setUp(self):
        super().setUp()
        self.net = self.namespaces()
        self.bus = Bus(self.logdir)
        self.addCleanup(self.bus.close)
        self.monitor = Monitor(self.logdir, self.bus)
        self.addCleanup(self.monitor.close)
        self.config_home = tempfile.mkdtemp(prefix="udpchat-e2e-config-")
        self.addCleanup(shutil.rmtree, self.config_home, True)

    @contextlib.contextmanager
    def stopping(self):
        """Yields a function that registers what has a stop() or close() to be ended when the
        block ends (a case of a table), so that a failed case leaves port 5000 free. It encloses
        subcase(), so that a failure is reported while they still run."""
        started = []

        def register(thing):
            started.append(thing)
            return thing
        try:
            yield register
        finally:
            for thing in reversed(started):
                (thing.stop if hasattr(thing, "stop") else thing.close)()

    def start_dunst(self):
        dunst = Dunst(self.logdir, self.bus, self.d.env)
        self.addCleanup(dunst.close)
        return dunst

    def start(self, *args, label="udpchat"):
        with desktop.app_env(DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                             XDG_CONFIG_HOME=self.config_home):
            app = self.start_app(self.net.a, label, args)
        app.window()
        return app

    def elsewhere(self):
        """Another window, made active."""
        if not hasattr(self, "_other"):
            proc = e2e.spawn(["xmessage", "-title", "elsewhere", "another window"], env=self.d.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(e2e.stop, proc)
            self._other = e2e.wait_until(lambda: self.d.windows("elsewhere"),
                                         "another window")[0]
        self.d.let_flashing_stop()
        self.d.activate(self._other)

    def receive(self, *payloads):
        """Sends each payload as a datagram from the peer to the program."""
        e2e.peer_send(self.net.b, (ADDRESS_A, PORT), list(payloads))

    def urgent(self, window):
        """Whether window asks for attention (the urgency hint, or the state that openbox makes
        of it)."""
        return "URGENCY" in self.d.x(["xprop", "-id", str(window), "WM_HINTS"]).upper() or \
            "DEMANDS_ATTENTION" in self.d.x(["xprop", "-id", str(window), "_NET_WM_STATE"])

    def receive_while_away(self, app, *payloads):
        """Makes another window active, then sends the payloads from the peer to the program until
        its window asks for attention; returns how many times they were sent.

        Qt takes a window for inactive a tenth of a second after the window manager moved the
        focus away (later still while the program starts), and a line that comes meanwhile is one
        the user saw: the first sending may go unnoticed."""
        window = app.window()
        self.elsewhere()
        self.assertFalse(self.urgent(window), "the window asks for attention already")
        for sends in range(1, 11):
            self.receive(*payloads)
            with contextlib.suppress(AssertionError):
                e2e.wait_until(lambda: self.urgent(window), "the urgency hint", timeout=1)
                return sends
        self.fail("ten sendings did not make the window ask for attention")

    def wait_box_ends_with(self, app, line, timeout=e2e.WAIT):
        """Waits until the conversation box's last line is line. Reading it activates the
        window."""
        e2e.wait_until(lambda: (e2e.lines(app.copy_all(CONVERSATION) or "") or [None])[-1]
                       == line, f"the box to end with {line!r}", timeout, interval=0.2)

    def shown(self, app):
        """The program's visible windows."""
        return set(self.d.x(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid), ""],
                            check=False).split())

    def toggle_switch(self, app):
        """Turns the menu switch: a right click in the box, Up to the last entry (the switch),
        Return."""
        window = app.window()
        self.d.activate(window)
        before = self.shown(app)
        self.d.xdotool("mousemove", "--window", str(window), *map(str, app.centre(CONVERSATION)),
                       "click", "3")
        menu = e2e.wait_until(lambda: self.shown(app) - before, "the context menu")
        self.d.key("Up", "Return")
        e2e.wait_until(lambda: not menu & self.shown(app), "the context menu to close")

    def saved_switch(self):
        path = os.path.join(self.config_home, "udpchat", "udpchat.conf")
        with contextlib.suppress(OSError), open(path) as f:
            return f.read()
        return None


class Notifications(NotifyCase):
    def test_a_line_while_elsewhere_shows_once_and_none_while_the_window_is_active(self):
        dunst = self.start_dunst()
        app = self.start()
        self.d.activate(app.window())
        self.receive(b"while you look")
        self.wait_box_ends_with(app, "while you look")
        self.assertEqual(dunst.count(), 0, "a line in the active window was notified")

        sends = self.receive_while_away(app, b"while you are away")
        e2e.wait_until(lambda: dunst.count() == 1, "one notification")
        # Markup in a datagram: escaped for the server, so it shows the characters themselves.
        markup = b'<b>bold</b> <a href="http://example.invalid/">link</a> <img src="x"/> &amp;'
        self.receive(markup)
        e2e.wait_until(lambda: self.monitor.calls("Notify") >= 2, "a second Notify call")
        self.assertEqual(dunst.count(), 1, "the second line made a notification of its own")

        shown = dunst.shown()
        self.assertEqual(len(shown), 1)
        summary, body = shown[0]
        self.assertEqual(summary, TITLE)
        self.assertNotIn("<", body)
        # The newest line, and each line since the window was left: the markup line and one to
        # every sending of the first that the program took for unseen (at least the last).
        count, *newest = html.unescape(body).splitlines()
        self.assertIn(count, [f"{n} new messages" for n in range(2, sends + 2)])
        self.assertEqual(newest, [markup.decode()])

    def test_a_flood_makes_a_handful_of_calls_and_one_notification(self):
        dunst = self.start_dunst()
        app = self.start()
        sends = self.receive_while_away(app, b"before the flood")
        count = 10000
        flood = os.path.join(e2e.HERE, "flood.py")
        e2e.run(["ip", "netns", "exec", self.net.b, "python3", flood, "--to",
                 f"{ADDRESS_A}:{PORT}", "--count", str(count), "--size", "20", "--kind", "text"],
                timeout=120)
        # The body shows the newest line: once the last one is in a call, the flood is through.
        # (Reading the box before would activate the window.)
        last = f"{count - 1:09d}" + "x" * 11
        e2e.wait_until(lambda: last.encode() in self.monitor.log(),
                       "the last line of the flood in a notification", timeout=120)
        calls = self.monitor.calls("Notify")
        print(f"flood of {count} lines: {calls} Notify calls", flush=True)
        self.assertLessEqual(calls, 10)
        self.assertEqual(dunst.count(), 1)
        # Every line of the flood was counted, at whichever pace they came in, and the lines
        # before it that the program took for unseen (at least the last).
        delivered = len(e2e.lines(app.copy_all(CONVERSATION) or ""))
        body = html.unescape(dunst.bodies()[0]).splitlines()
        self.assertIn(body[0], [f"{n} new messages"
                                for n in range(delivered - sends + 1, delivered + 1)])

    def test_the_switches_silence_it(self):
        dunst = self.start_dunst()
        cases = [
            # (what, program arguments, whether the menu switch is turned during the run); the
            # option comes first, while the saved choice is still on
            ("--no-notify", ["--no-notify"], False),
            ("the menu switch", [], True),
            ("the saved menu switch", [], False),
        ]
        for what, args, turn in cases:
            with self.stopping() as stop_later, self.subcase(what=what):
                app = stop_later(self.start(*args, label=f"udpchat-{what.replace(' ', '-')}"))
                if args:
                    self.assertIsNone(self.saved_switch())
                if turn:
                    self.toggle_switch(app)
                    e2e.wait_until(lambda: "false" in (self.saved_switch() or ""),
                                   "the switch to be saved")
                self.receive_while_away(app, f"not notified: {what}".encode())
                self.assertEqual(self.monitor.calls("Notify"), 0)
                self.assertEqual(dunst.count(), 0)
                self.assertEqual(app.close_window(), 0)

    def test_the_default_action_activates_the_window_on_x11(self):
        dunst = self.start_dunst()
        app = self.start()
        self.receive_while_away(app, b"click me")
        e2e.wait_until(lambda: dunst.count() == 1, "the notification")
        dunst.ctl("action", "0")
        e2e.wait_until(lambda: self.d.xdotool("getactivewindow", check=False).strip()
                       == str(app.window()), "the chat window to become active")
        # Looking at the window withdraws the notification.
        e2e.wait_until(lambda: dunst.ctl("count", "displayed").strip() == "0",
                       "the notification to be withdrawn")

    def test_no_server_or_a_frozen_one_leaves_the_window_answering(self):
        for state in ("no server", "frozen server"):
            with self.stopping() as stop_later, self.subcase(state=state):
                if state == "frozen server":
                    dunst = stop_later(self.start_dunst())
                    dunst.freeze()
                app = stop_later(self.start(label=f"udpchat-{state.replace(' ', '-')}"))
                # The program offers the clipboard: each read of it is answered by its loop.
                self.assertEqual(app.copy_all(e2e.PEER_ADDRESS), "127.0.0.1")
                before = self.monitor.calls("Notify") + self.monitor.calls("GetCapabilities")
                self.receive_while_away(app, *[f"line {n}".encode() for n in range(50)])
                e2e.wait_until(lambda: self.monitor.calls("Notify") +
                               self.monitor.calls("GetCapabilities") > before,
                               "a call to the notification service")
                rounds = []
                for _ in range(20):
                    started = time.monotonic()
                    self.assertEqual(self.d.clipboard(), "127.0.0.1")
                    rounds.append(time.monotonic() - started)
                    self.receive(b"one more")
                # A figure for the notes, not a verdict: the machine is shared.
                print(f"{state}: clipboard read through the window, slowest of {len(rounds)} "
                      f"while calls wait: {1000 * max(rounds):.0f} ms", flush=True)
                # The window still answers input: the box has every line.
                self.wait_box_ends_with(app, "one more")
                self.assertEqual(app.close_window(), 0)

    def test_an_unreadable_or_unwritable_configuration_starts_with_notifications_on(self):
        dunst = self.start_dunst()
        folder = os.path.join(self.config_home, "udpchat")
        path = os.path.join(folder, "udpchat.conf")
        # Real settings grown past 1 MiB: were they read, notifications would be off.
        large = b"[Notifications]\nNotifyWhenAMessageArrives=false\n" + b";" * (2 << 20) + b"\n"

        def make_fifo():
            os.makedirs(folder)
            os.mkfifo(path)

        def make_link():
            os.makedirs(folder)
            os.symlink("/dev/zero", path)

        cases = [
            # (what, how the configuration is spoiled, whether it is still as it was, whether
            # the program says on stderr that it ignores it)
            ("folder", lambda: os.makedirs(path), lambda: os.path.isdir(path), True),
            ("fifo", make_fifo, lambda: stat.S_ISFIFO(os.lstat(path).st_mode), True),
            ("over 1 MiB", lambda: write_file(path, large),
             lambda: read_file(path) == large, True),
            ("link to dev-zero", make_link, lambda: os.readlink(path) == "/dev/zero", True),
            ("unwritable", lambda: open(folder, "w").close(), lambda: os.path.isfile(folder),
             True),
            ("garbage", lambda: write_file(path, b"\xff[\x00=\n=x\n"), lambda: True, False),
        ]
        for what, spoil, intact, said in cases:
            with self.stopping() as stop_later, self.subcase(configuration=what):
                shutil.rmtree(self.config_home)
                os.makedirs(self.config_home)
                spoil()
                before = dunst.count()
                app = stop_later(self.start(label=f"udpchat-{what.replace(' ', '-')}"))
                self.receive_while_away(app, f"configuration {what}".encode())
                e2e.wait_until(lambda: dunst.count() == before + 1, "a notification")
                # Turning the switch off works for the run even where it cannot be saved.
                self.toggle_switch(app)
                calls = self.monitor.calls("Notify")
                self.receive_while_away(app, b"after the switch")
                self.assertEqual(self.monitor.calls("Notify"), calls)
                self.assertEqual(app.close_window(), 0)
                self.assertTrue(intact(), "the configuration was replaced")
                with open(app.err_path) as f:
                    ignored = [line for line in f if "settings in" in line]
                self.assertEqual(len(ignored), 1 if said else 0, app.output())

    def test_on_wayland_a_line_while_another_window_is_active_shows(self):
        # Where the urgency hint shows nothing (Weston), the notification does. The other window
        # is a second chat window in the other namespace, which Weston's kiosk shell activates.
        weston = desktop.Weston(self.logdir)
        self.addCleanup(weston.close)
        dunst = self.start_dunst()
        programs = {}
        with desktop.app_env(XDG_CONFIG_HOME=self.config_home):
            for label, ns in (("wayland-a", self.net.a), ("wayland-b", self.net.b)):
                program = programs[label] = desktop.WaylandApp(ns, self.logdir, weston, self.bus,
                                                               label)
                self.addCleanup(program.stop)
                e2e.wait_until(lambda: program.toplevel_titled(TITLE) or
                               program.proc.poll() is not None, f"{label}'s window")
                self.assertIsNone(program.proc.poll(), program.output())

        # Until Weston has moved the focus, a line finds the window active: send until one shows.
        def notified():
            self.receive(b"to the window on Wayland")
            return dunst.count() > 0
        e2e.wait_until(notified, "a notification from the program on Wayland", interval=0.5)
        self.assertIn("to the window on Wayland", html.unescape(dunst.bodies()[0]))
        self.assertEqual(dunst.count(), 1)
        self.assertIsNone(programs["wayland-a"].proc.poll())


if __name__ == "__main__":
    e2e.main(missing_tools)
