#!/usr/bin/env python3
"""End-to-end, on the X display: what a screen reader reads of the chat window and its error box,
the urgency hint when a line arrives while the user is in another window, and the window at a
scale factor of 2. The window is read through AT-SPI on a private session bus, so that reading
never activates it."""

import os
import re
import subprocess
import sys

import e2e
import e2e_desktop as desktop
from e2e import ADDRESS_A, CONVERSATION, PEER_ADDRESS, PORT, TITLE

# What the error box says under "Invalid stream.".
EMPTY_MESSAGE_REASON = "There is nothing to send: the message field is empty. Type a message first."

# The controls' accessible names.
CONTROLS = [desktop.PEER_ADDRESS, desktop.CONVERSATION, desktop.MESSAGE]


class DesktopCase(e2e.Case):
    def setUp(self):
        super().setUp()
        self.net = self.namespaces()
        self.bus = desktop.SessionBus(self.logdir, dict(os.environ, DISPLAY=self.d.name,
                                                        XDG_RUNTIME_DIR=self.d.runtime_dir))
        self.addCleanup(self.bus.close)

    def start(self, **env):
        """udpchat on the bus, its window shown; returns the app and its accessible view."""
        with desktop.app_env(DBUS_SESSION_BUS_ADDRESS=self.bus.address, **env):
            app = self.start_app(self.net.a)
        app.window()
        screen_reader = desktop.Accessible(self.bus, app.pid)
        screen_reader.wait_for(CONTROLS, "the chat window's controls on the accessibility bus")
        return app, screen_reader

    def receive(self, screen_reader, line, expected):
        e2e.peer_send(self.net.b, (ADDRESS_A, PORT), [line.encode()])
        e2e.wait_until(lambda: e2e.lines(screen_reader.text(desktop.CONVERSATION) or "")
                       == expected, f"the conversation box to hold {expected!r}", interval=0.3)


class Accessibility(DesktopCase):
    def test_controls_and_error_box_as_a_screen_reader_reads_them(self):
        app, screen_reader = self.start()
        tree = screen_reader.tree()
        window = screen_reader.find(TITLE, tree)
        self.assertEqual(window["role"], "frame")
        expected = {
            desktop.PEER_ADDRESS: ("IPv4 or IPv6 address or host name of the computer to chat with",
                                   "127.0.0.1"),
            desktop.CONVERSATION: ("Messages received from the peer, one per line", ""),
            desktop.MESSAGE: ("Your message to the peer; Enter sends it", "Edt_Msg"),
        }
        for name, (description, text) in expected.items():
            with self.subcase(control=name):
                control = screen_reader.find(name, tree)
                self.assertEqual(control["role"], "text")
                self.assertEqual(control["description"], description)
                self.assertEqual(control["text"], text)
                self.assertTrue(control["path"].startswith(window["path"] + "/"),
                                f"{name!r} is not inside the chat window")
                self.assertIn("focusable", control["states"])
        self.assertIn("focused", screen_reader.find(desktop.MESSAGE, tree)["states"])

        # Enter in an empty message field: the error box's text is read out with it.
        screen_reader.set_text(desktop.MESSAGE, "")
        screen_reader.action(desktop.MESSAGE, "activate")
        alert = e2e.wait_until(
            lambda: [entry for entry in screen_reader.tree() or [] if entry["role"] == "alert"],
            "an alert on the accessibility bus", interval=0.3)
        # Both texts: the message and the reason under it.
        self.assertEqual([(entry["name"], entry["description"]) for entry in alert],
                         [(e2e.ERROR_TITLE, "Invalid stream.\n" + EMPTY_MESSAGE_REASON)])
        self.assertIn("Invalid stream.", self.error_box(app))
        e2e.wait_until(lambda: not [entry for entry in screen_reader.tree() or []
                                    if entry["role"] == "alert"], "the alert to go")


class Urgency(DesktopCase):
    def urgent(self, window):
        """Whether the window asks for attention: the urgency hint of its WM_HINTS, or its
        window-manager state that says the same (Qt sets the latter where the window manager
        supports it)."""
        hints = self.d.x(["xprop", "-id", str(window), "WM_HINTS", "_NET_WM_STATE"])
        return re.search(r"urgency|_NET_WM_STATE_DEMANDS_ATTENTION", hints,
                         re.IGNORECASE) is not None

    def test_a_line_asks_for_attention_only_while_another_window_is_active(self):
        app, screen_reader = self.start()
        window = app.window()
        self.d.activate(window)
        self.receive(screen_reader, "while you look", ["while you look"])
        self.assertFalse(self.urgent(window), "the active window asked for attention")

        elsewhere = e2e.spawn(["xmessage", "-title", "elsewhere", "another window"],
                              env=self.d.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        self.addCleanup(e2e.stop, elsewhere)
        other = e2e.wait_until(lambda: self.d.windows("elsewhere"), "another window")[0]
        self.d.activate(other)
        self.assertFalse(self.urgent(window))
        self.receive(screen_reader, "while you are away", ["while you look", "while you are away"])
        e2e.wait_until(lambda: self.urgent(window), "the urgency hint on the chat window")

        # Coming back to the window ends the request; the window shows nothing more than before.
        self.d.activate(window)
        e2e.wait_until(lambda: not self.urgent(window), "the urgency hint to be dropped")
        self.assertEqual(self.d.xdotool("getwindowname", str(window)).strip(), TITLE)


def read_ppm(path):
    """width, height and RGB bytes of an image file, through ImageMagick's convert."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                          check=True, timeout=e2e.WAIT).stdout
    fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(fields.group(1)), int(fields.group(2))
    return width, height, data[fields.end():]


def white_runs(image, points):
    """Runs of pure white pixels along a list of (x, y) points, as (first, last) indexes."""
    width, _, pixels = image
    runs, start = [], None
    for index, (x, y) in enumerate(points):
        offset = 3 * (y * width + x)
        white = pixels[offset:offset + 3] == b"\xff\xff\xff"
        if white and start is None:
            start = index
        if not white and start is not None:
            runs.append((start, index - 1))
            start = None
    if start is not None:
        runs.append((start, len(points) - 1))
    return runs


class HighDensity(e2e.Case):
    """On an X server without a window manager, which leaves the window at exactly the position
    and size the program gives it."""

    def measure(self, scale):
        """Starts the program at scale and returns its window's bounds, the white interiors of its
        controls, the largest icon it offers and a screenshot; stops it again."""
        program = desktop.Program(self.net.a, self.logdir,
                                  {**self.x.env, "QT_QPA_PLATFORM": "xcb",
                                   "QT_SCALE_FACTOR": str(scale),
                                   "XDG_RUNTIME_DIR": self.d.runtime_dir},
                                  f"udpchat-scale-{scale}")
        try:
            window = self.x.window(TITLE, program)
            shot = os.path.join(self.logdir, f"scale-{scale}.png")
            icons = re.findall(r"Icon \((\d+) x \d+\)",
                               self.x.x("xprop", "-id", str(window), "_NET_WM_ICON"))
            seen = [None]

            def drawn():
                # A window is mapped before it is painted: shoot until the controls are there.
                self.x.x("import", "-window", str(window), shot)
                seen[0] = image = read_ppm(shot)
                interiors = self.interiors(image, scale)
                return (interiors, image) if len(interiors) == 4 and self.has_text(
                    image, scale) else None

            try:
                interiors, image = e2e.wait_until(drawn, "the window to be painted", interval=0.2)
            except AssertionError:
                self.fail(f"no four white control interiors at scale {scale}: "
                          f"{self.interiors(seen[0], scale) if seen[0] else None}; see {shot}")
            info = self.x.x("xwininfo", "-id", str(window))
            bounds = tuple(int(re.search(rf"{key}:\s+(-?\d+)", info).group(1)) for key in
                           ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        except BaseException:
            print(program.output(), file=sys.stderr, flush=True)
            raise
        finally:
            program.stop()
        return bounds, interiors, max((int(w) for w in icons), default=0), image

    @staticmethod
    def interiors(image, scale):
        """The white interiors of the controls down the middle of the conversation box (the
        address field, the box, the message field) and across it (the box), in device pixels."""
        width, height, _ = image
        x_middle = scale * (CONVERSATION[0] + CONVERSATION[2] // 2)
        y_middle = scale * (CONVERSATION[1] + CONVERSATION[3] // 2)
        down = [run for run in white_runs(image, [(x_middle, y) for y in range(height)])
                if run[1] - run[0] >= 8]
        across = [run for run in white_runs(image, [(x, y_middle) for x in range(width)])
                  if run[1] - run[0] >= 8]
        return down + across

    @staticmethod
    def has_text(image, scale):
        """Whether the peer-address field shows something besides white."""
        x, y, _, h = PEER_ADDRESS
        middle = scale * (y + h // 2)
        points = [(column, middle) for column in range(scale * (x + 3), scale * (x + 80))]
        return white_runs(image, points) != [(0, len(points) - 1)]

    def test_twice_the_size_in_device_pixels_at_scale_2(self):
        self.net = self.namespaces()
        self.x = desktop.BareX(self.logdir)
        self.addCleanup(self.x.close)
        bounds1, interiors1, icon1, image1 = self.measure(1)
        bounds2, interiors2, icon2, image2 = self.measure(2)

        self.assertEqual(bounds1, e2e.WINDOW_BOUNDS)
        self.assertEqual(bounds2, tuple(2 * value for value in e2e.WINDOW_BOUNDS))

        for one, two in zip(interiors1, interiors2):
            with self.subcase(scale_1=one, scale_2=two):
                self.assertLessEqual(abs(two[0] - 2 * one[0]), 3)
                self.assertLessEqual(abs(two[1] - 2 * one[1]), 3)

        # Text is drawn at the device's resolution, not a small bitmap stretched: the peer address
        # at scale 2 differs from the scale-1 one with each pixel doubled.
        x, y, _, h = PEER_ADDRESS
        differing = 0
        for row in range(2 * (y + 3), 2 * (y + h - 3)):
            for column in range(2 * (x + 3), 2 * (x + 80)):
                doubled = 3 * ((row // 2) * image1[0] + column // 2)
                scaled = 3 * (row * image2[0] + column)
                if image1[2][doubled:doubled + 3] != image2[2][scaled:scaled + 3]:
                    differing += 1
        self.assertGreater(differing, 200, "the text at scale 2 is the scale-1 text enlarged")

        # The window icon comes large enough for a high-density screen.
        self.assertGreaterEqual(icon1, 128)
        self.assertGreaterEqual(icon2, 128)


if __name__ == "__main__":
    e2e.main(desktop.missing_tools)
