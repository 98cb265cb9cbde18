"""The end-to-end test case and the entry point of a test file.

A test file calls main(), which takes --program and --artifacts and exits 77 when the run cannot
happen here (not root, or a tool is missing).
"""

import argparse
import atexit
import contextlib
import functools
import os
import shutil
import signal
import sys
import traceback
import unittest

from e2e_display import close_display, display
from e2e_processes import NamespacePair, cleanup_all, config, sweep_stale_namespaces, wait_until
from e2e_programs import CONVERSATION, ERROR_TITLE, App, Peer, lines

SKIP = 77
TOOLS = ["Xvfb", "openbox", "xdotool", "xclip", "xwininfo", "xprop", "xkbcomp", "import", "ip", "ss",
         "setpriv"]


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


class _Held:
    """Stands for a test result and holds what a test reports to it, to be passed on or
    dropped."""

    def __init__(self, result):
        self._result = result
        self._calls = []

    def __getattr__(self, name):
        value = getattr(self._result, name)
        if not (callable(value) and name.startswith(("start", "stop", "add"))):
            return value
        return lambda *args, **kwargs: self._calls.append((value, args, kwargs))

    def pass_on(self):
        for method, args, kwargs in self._calls:
            method(*args, **kwargs)


class Case(unittest.TestCase):
    """A test with the shared display, fresh namespaces, and a report on failure: a screenshot,
    the visible windows, and what the programs and peers printed."""

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        for name, value in list(vars(cls).items()):
            if name.startswith("test") and callable(value):
                setattr(cls, name, _diagnosed(value))

    def run(self, result=None):
        """Runs the test; when the window manager crashed meanwhile, runs it once more under a new
        one, and reports only that second run.

        Debian 12's openbox crashes on a timer of a window that is gone: a window that asks for
        attention again right after it was active gets a second flashing timer, and closing the
        window removes only one of them (a core of the crash: frame_adjust_focus called from the
        flashing timer, on a frame without a client). Display.let_flashing_stop keeps the tests
        from doing that; should openbox crash all the same, the fault is its own, and without a
        new one every test after it would fail too."""
        if result is None:
            return super().run(result)
        d = display()
        if d.window_manager_ended():
            d.restart_window_manager()
        held = _Held(result)
        super().run(held)
        if not d.window_manager_ended():
            held.pass_on()
            return result
        print(f"==== openbox crashed during {self.id()}; the test runs again under a new one\n"
              + "\n".join(d.state()), file=sys.stderr, flush=True)
        d.restart_window_manager()
        return super().run(result)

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

    def last_line_shows(self, app, newest, send=None):
        """Polls the conversation box until its last line is newest, calling send (when given)
        whenever it is not yet; returns the box's lines."""
        seen = [[]]

        def shows():
            if send is not None and seen[0][-1:] != [newest]:
                send()
            text = app.copy_all(CONVERSATION)
            seen[0] = lines(text) if text is not None else []
            return seen[0][-1:] == [newest]

        try:
            wait_until(shows, f"{newest!r} as the box's last line", timeout=60, interval=0.5)
        except AssertionError:
            raise AssertionError(f"the box's last lines are {seen[0][-3:]!r}, not {newest!r}") \
                from None
        return seen[0]

    def start_app(self, ns, label="udpchat", args=(), user=None, env=()):
        app = App(ns, self.logdir, label, args, user=user, env=env)
        self._apps.append(app)
        self.addCleanup(app.stop)
        if user:
            user.check(app.proc, label, app.program)
        return app

    def start_peer(self, ns, label, *args, user=None):
        peer = Peer(ns, self.logdir, label, *args, user=user)
        self._peers.append(peer)
        self.addCleanup(peer.stop)
        if user:
            user.check(peer.proc, label)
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
        with contextlib.suppress(Exception):
            report.extend(self.d.state())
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


def main(missing_tools=None):
    """Runs the test file's cases. missing_tools, when given, is a function that lists the further
    tools the file needs and this machine lacks; any such tool makes the run a skip."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    args, rest = parser.parse_known_args()

    if os.geteuid() != 0:
        print("skipped: the end-to-end tests make network namespaces and need root", flush=True)
        sys.exit(SKIP)
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if not missing and missing_tools is not None:
        missing = missing_tools()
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
        close_display()
        cleanup_all()
    result = program.result
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)
