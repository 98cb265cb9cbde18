#!/usr/bin/env python3
"""End-to-end: the program on Qt's wayland platform under a headless Weston chats as on X11.

A headless Weston has no input devices, so the test reads and drives the window as a screen reader
would, through AT-SPI on a private session bus: it reads the conversation box, fills the fields
and presses Enter in the message field with the field's "activate" action.
"""

import sys

import e2e
import e2e_desktop as desktop
from e2e import ADDRESS_A, ADDRESS_B, PORT, TITLE


class Wayland(e2e.Case):
    def test_starts_on_wayland_receives_and_sends(self):
        net = self.namespaces()
        weston = desktop.Weston(self.logdir)
        self.addCleanup(weston.close)
        bus = desktop.SessionBus(self.logdir, weston.env)
        self.addCleanup(bus.close)
        app = desktop.WaylandApp(net.a, self.logdir, weston, bus)
        self.addCleanup(app.stop)
        try:
            self.chat(net, app, bus)
        except BaseException:
            print(app.output(), file=sys.stderr, flush=True)
            raise

    def chat(self, net, app, bus):
        # The chat window is a Wayland toplevel: the program runs on the wayland platform, and
        # has no X display it could have used instead.
        e2e.wait_until(lambda: app.toplevel_titled(TITLE) or app.proc.poll() is not None,
                       f"a Wayland toplevel titled {TITLE!r}")
        self.assertIsNone(app.proc.poll(), "the program ended")
        self.assertIn("wl_display@1.get_registry", app.log())

        bound = e2e.wait_until(lambda: [line for line in net.bound_udp(net.a)
                                        if f"0.0.0.0:{PORT} " in line
                                        and f"pid={app.pid}," in line],
                               f"udpchat to bind 0.0.0.0:{PORT}")
        self.assertTrue(bound)

        screen_reader = desktop.Accessible(bus, app.pid)
        tree = screen_reader.wait_for([desktop.PEER_ADDRESS, desktop.CONVERSATION, desktop.MESSAGE],
                                      "the chat window's controls on the accessibility bus")
        self.assertEqual(screen_reader.find(TITLE, tree)["role"], "frame")

        # In: datagrams from a peer that is plain sockets.
        incoming = ["hello from python", "gr\u00fc\u00dfe aus Wayland"]
        e2e.peer_send(net.b, (ADDRESS_A, PORT), [line.encode() for line in incoming])
        shown = [None]

        def conversation_holds():
            shown[0] = screen_reader.text(desktop.CONVERSATION)
            return shown[0] is not None and e2e.lines(shown[0]) == incoming

        try:
            e2e.wait_until(conversation_holds, "the received lines in the conversation box",
                           interval=0.3)
        except AssertionError:
            self.fail(f"the conversation box holds {shown[0]!r}, expected the lines {incoming!r}")

        # Out: the message field's text to the peer, from port 5000.
        peer = self.start_peer(net.b, "peer", "recv", "--port", str(PORT))
        screen_reader.set_text(desktop.PEER_ADDRESS, ADDRESS_B)
        screen_reader.set_text(desktop.MESSAGE, "sent from Wayland")
        screen_reader.action(desktop.MESSAGE, "activate")
        got = e2e.wait_until(peer.datagrams, "the peer to receive the message")
        self.assertEqual(got, [{"hex": b"sent from Wayland".hex(), "ip": ADDRESS_A,
                                "port": PORT}])
        e2e.wait_until(lambda: screen_reader.text(desktop.MESSAGE) == "",
                       "the message field to empty after the send", interval=0.3)


if __name__ == "__main__":
    e2e.main(desktop.missing_tools)
