#!/usr/bin/env python3
"""End-to-end: the chat window at start-up and closing it, and starting while the port is taken."""

import os
import subprocess
import threading

import e2e
from e2e_display import start_xvfb
from e2e import CONVERSATION, PEER_ADDRESS, PORT, TITLE, WINDOW_BOUNDS


class StartUp(e2e.Case):
    def test_window_port_and_close(self):
        net = self.namespaces()
        app = self.start_app(net.a)
        window = app.window()

        # Openbox puts a frame around the window; its outer bounds are what the program asked for.
        bounds = [None]

        def placed():
            bounds[0] = self.d.outer_bounds(window)
            return bounds[0] == WINDOW_BOUNDS

        try:
            e2e.wait_until(placed, "the window's outer bounds to settle")
        except AssertionError:
            self.fail(f"outer bounds {bounds[0]}, expected {WINDOW_BOUNDS} (x, y, width, height)")

        sockets = net.bound_udp(net.a)
        self.assertTrue(any(f"0.0.0.0:{PORT} " in line and f"pid={app.pid}," in line
                            for line in sockets),
                        f"udpchat (pid {app.pid}) holds no UDP socket on 0.0.0.0:{PORT}: {sockets}")

        self.d.screenshot(os.path.join(e2e.config.artifacts, "window.png"), window)

        # The message field has the focus with all of its text selected: Ctrl+C right away copies it.
        self.assertEqual(self.d.copy_from(window, "ctrl+c"), "Edt_Msg",
                         "Ctrl+C at start did not copy the message field's selected text")
        self.assertEqual(app.read(PEER_ADDRESS), "127.0.0.1")
        self.assertEqual(app.read(CONVERSATION), "")

        self.assertEqual(app.close_window(), 0)


class CommandLine(e2e.Case):
    def test_address_and_qt_options(self):
        net = self.namespaces()
        cases = [
            # (program arguments, the peer field): Qt takes its own option with its value, the
            # address is the program's; after "--" Qt takes nothing.
            (["-platform", "xcb", "--no-notify", "192.0.2.7"], "192.0.2.7"),
            (["--", "-reverse"], "-reverse"),
        ]
        for number, (args, address) in enumerate(cases):
            with self.subTest(args=args):
                app = self.start_app(net.a, label=f"udpchat-{number}", args=args)
                app.window()
                self.assertEqual(app.read(PEER_ADDRESS), address)
                self.assertEqual(app.close_window(), 0)


class DisplayGoesAway(e2e.Case):
    def test_exit_code_1(self):
        # An X server of its own, ended while the chat window is up: the run failed, so not 0.
        net = self.namespaces()
        log = open(os.path.join(self.logdir, "xvfb.log"), "wb")
        self.addCleanup(log.close)
        xvfb, name = start_xvfb(log)
        self.addCleanup(e2e.stop, xvfb)
        err = open(os.path.join(self.logdir, "udpchat.stderr"), "wb")
        self.addCleanup(err.close)
        app = e2e.spawn(["ip", "netns", "exec", net.a, "env", f"DISPLAY={name}",
                         "QT_QPA_PLATFORM=xcb", f"XDG_RUNTIME_DIR={self.d.runtime_dir}",
                         e2e.config.program],
                        stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)
        self.addCleanup(e2e.stop, app)

        def shown():
            return app.poll() is not None or e2e.run(
                ["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], check=False,
                env={**os.environ, "DISPLAY": name}).strip()
        e2e.wait_until(shown, "the chat window on the test's own X server")
        self.assertIsNone(app.poll(), f"udpchat ended with {app.returncode} before the X server")

        e2e.stop(xvfb)
        try:
            code = app.wait(e2e.WAIT)
        except subprocess.TimeoutExpired:
            self.fail("udpchat went on after its X server ended")
        self.assertEqual(code, 1)


class PortTaken(e2e.Case):
    def test_error_box_and_no_window(self):
        net = self.namespaces()
        self.start_peer(net.a, "holder", "hold", "--port", str(PORT))

        # Watches for the chat window for as long as the program runs: it must never show.
        shown = []
        done = threading.Event()

        def watch():
            while not done.is_set() and not shown:
                shown.extend(self.d.windows(TITLE))
                done.wait(0.05)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        self.addCleanup(done.set)

        app = self.start_app(net.a)
        self.assertIn("Unknown Error No. 10048.", self.error_box(app, screenshot="error-box.png"))
        self.assertEqual(app.wait_exit(), 0)
        done.set()
        watcher.join()
        self.assertEqual(shown, [], "the chat window was shown although the port was taken")

    def test_the_reason_names_who_holds_the_port(self):
        cases = [
            # holder, what the reason says of it
            ("IPv4 socket", ", where the chat receives its messages"),
            ("IPv6 socket", " through an IPv6 socket, which takes the port for IPv4 as well"),
            ("another copy", ": one computer runs one copy"),
        ]
        for holder, said in cases:
            with self.subcase(holder=holder):
                net = self.namespaces()
                if holder == "another copy":
                    first = self.start_app(net.a, "first-copy")
                    first.window()
                    pid = first.pid
                else:
                    pid = self.start_peer(net.a, "holder", "hold", "--port", str(PORT),
                                          *(["--ipv6"] if "IPv6" in holder else [])).proc.pid
                with open(f"/proc/{pid}/comm") as f:
                    name = f.read().strip()
                app = self.start_app(net.a, "second")
                text = self.error_box(app)
                self.assertIn(f"{e2e.ERROR_TITLE}\n\nUnknown Error No. 10048.\n\n", text)
                self.assertIn(f"{name} (process {pid})", text)
                self.assertIn(f"uses UDP port {PORT}{said}", text)
                self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    e2e.main()
