#!/usr/bin/env python3
"""End-to-end: a peer on a legacy code page, "Reply to" on a received line, and the recent peers
across a restart, with a plain-socket peer on the other end of a link between two namespaces.

Each program gets a configuration folder of its own (XDG_CONFIG_HOME), so its settings are the
test's and never the machine's."""

import os
import shutil
import tempfile

import e2e
from e2e import ADDRESS_A, ADDRESS_B, CONVERSATION, MESSAGE, PEER_ADDRESS, PORT

# The sender's own port, so that it differs from the chat's.
PEER_PORT = 40000


class PeerCase(e2e.Case):
    def private_config(self, settings=""):
        """A configuration folder holding settings as the program's settings file."""
        folder = tempfile.mkdtemp(prefix="udpchat-e2e-config-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.makedirs(os.path.join(folder, "udpchat"))
        with open(os.path.join(folder, "udpchat", "udpchat.conf"), "w") as f:
            f.write(settings)
        return [f"XDG_CONFIG_HOME={folder}"]

    def started(self, net, env):
        app = self.start_app(net.a, env=env)
        app.window()
        e2e.wait_until(lambda: net.bound_udp(net.a), f"udpchat to bind port {PORT}")
        return app

    def arrived(self, peer, count):
        """The payloads of the first count datagrams at peer, with their sources."""
        got = e2e.wait_until(lambda: peer.datagrams()[count - 1:] and peer.datagrams(),
                             f"{count} datagrams at the peer")
        return [(bytes.fromhex(g["hex"]), g["ip"], g["port"]) for g in got[:count]]


class CodePages(PeerCase):
    def test_a_peer_on_windows_1252(self):
        net = self.namespaces()
        peer = self.start_peer(net.b, "receiver", "recv", "--port", str(PORT))
        app = self.started(net, self.private_config(
            "[Encodings]\nSendInFallbackCodePage=true\n"))

        e2e.peer_send(net.b, (ADDRESS_A, PORT), [b"Gr\xfc\xdfe"], from_port=PEER_PORT)
        self.assertEqual(app.conversation_lines(["Grüße"]), ["Grüße"])

        app.fill(PEER_ADDRESS, ADDRESS_B)
        app.send("Grüße")
        self.assertEqual(self.arrived(peer, 1), [(b"Gr\xfc\xdfe", ADDRESS_A, PORT)])
        self.assertEqual(app.read(MESSAGE), "")


class Reply(PeerCase):
    def test_reply_to_sends_the_next_message_to_the_lines_sender(self):
        net = self.namespaces()
        peer = self.start_peer(net.b, "receiver", "recv", "--port", str(PORT))
        app = self.started(net, self.private_config())
        app.fill(PEER_ADDRESS, "127.0.0.1")

        e2e.peer_send(net.b, (ADDRESS_A, PORT), [b"who is there?"], from_port=PEER_PORT)
        self.assertEqual(app.conversation_lines(["who is there?"]), ["who is there?"])

        # The line's menu, with the mouse on the line; its first entry is "Reply to 192.0.2.2".
        window = app.window()
        x, y, _, _ = CONVERSATION
        app.d.activate(window)
        app.d.xdotool("mousemove", "--window", str(window), str(x + 20), str(y + 8), "click", "3")
        app.d.key("Down", "Return")
        # The keyboard is in the message field: what is typed now is the message.
        app.d.key("ctrl+a", "BackSpace")
        app.d.type("here I am")
        app.d.key("Return")

        self.assertEqual(self.arrived(peer, 1), [(b"here I am", ADDRESS_A, PORT)])
        self.assertEqual(app.read(PEER_ADDRESS), ADDRESS_B)


class RecentPeers(PeerCase):
    def test_a_peer_sent_to_is_offered_after_a_restart(self):
        net = self.namespaces()
        self.start_peer(net.b, "receiver", "recv", "--port", str(PORT))
        env = self.private_config()
        app = self.started(net, env)
        app.fill(PEER_ADDRESS, ADDRESS_B)
        app.send("remember me")
        self.assertEqual(app.read(MESSAGE), "")
        self.assertEqual(app.close_window(), 0)

        app = self.started(net, env)
        self.assertEqual(app.read(PEER_ADDRESS), "127.0.0.1", "the field starts as stored")
        app.focus(PEER_ADDRESS)
        app.d.key("ctrl+a", "BackSpace", "Down")
        # The drop-down's first entry is the newest peer.
        app.d.key("Down", "Return")
        self.assertEqual(app.read(PEER_ADDRESS), ADDRESS_B)


if __name__ == "__main__":
    e2e.main()
