#!/usr/bin/env python3
"""End-to-end: chatting over a link between two namespaces, with a plain-socket peer or a second
copy of the program on the other end."""

import e2e
from e2e import (ADDRESS_A, ADDRESS_B, CONVERSATION, MESSAGE, PEER_ADDRESS, PIECE, PORT,
                 payload_bytes)


class Sending(e2e.Case):
    def test_peer_receives_the_typed_bytes(self):
        net = self.namespaces()
        peer = self.start_peer(net.b, "receiver", "recv", "--port", str(PORT))
        app = self.start_app(net.a)
        app.fill(PEER_ADDRESS, ADDRESS_B)

        messages = [
            "hello peer",
            "grüße 日本",
            # More than one datagram's worth, with multibyte characters across the piece borders.
            "".join(f"{i:02d}-ä€-" for i in range(30)),
        ]
        for message in messages:
            with self.subcase(message=message[:20]):
                before = len(peer.datagrams())
                app.send(message)
                self.assertEqual(app.read(MESSAGE), "", "the message field was not emptied")

                expected = message.encode()

                def all_arrived():
                    got = peer.datagrams()[before:]
                    return got if len(payload_bytes(got)) >= len(expected) else None

                arrived = e2e.wait_until(all_arrived, f"{len(expected)} bytes at the peer")
                payloads = [bytes.fromhex(g["hex"]) for g in arrived]
                self.assertEqual(b"".join(payloads), expected)
                for g, payload in zip(arrived, payloads):
                    self.assertEqual((g["ip"], g["port"]), (ADDRESS_A, PORT),
                                     "a datagram left from the wrong address or port")
                    self.assertTrue(0 < len(payload) <= PIECE,
                                    f"a datagram of {len(payload)} bytes: {payloads}")

        # What the program sends to someone else never shows in its own conversation box.
        self.assertEqual(app.read(CONVERSATION), "")
        # Nothing came after the last message either.
        self.assertEqual(payload_bytes(peer.datagrams()), "".join(messages).encode())


class SendErrors(e2e.Case):
    def test_error_boxes(self):
        net = self.namespaces()
        peer = self.start_peer(net.b, "receiver", "recv", "--port", str(PORT))
        app = self.start_app(net.a)

        cases = [
            # peer address, message, the error box's text
            (ADDRESS_B, "", "Invalid stream."),
            ("0.0.0.0", "hello", "Null Remote Address."),
            # The namespace's resolver asks its own loopback, where nothing answers.
            ("no-such-host.invalid", "hello", "Host Lookup Canceled."),
        ]
        for address, message, error in cases:
            with self.subcase(address=address, message=message):
                app.fill(PEER_ADDRESS, address)
                app.send(message)
                self.assertIn(error, self.error_box(app))
                self.assertIsNone(app.proc.poll(), "the program ended after the error box")
                self.assertEqual(app.read(MESSAGE), message, "the message left the field")
                self.assertEqual(app.read(CONVERSATION), "")
        self.assertEqual(peer.datagrams(), [], "a failed send reached the peer")


class Receiving(e2e.Case):
    def test_datagrams_become_lines(self):
        net = self.namespaces()
        app = self.start_app(net.a)
        app.window()
        e2e.wait_until(lambda: net.bound_udp(net.a), f"udpchat to bind port {PORT}")

        sent = [
            # line, source port
            ("first line", PORT),
            ("zweite Zeile: grüße 日本", 40000),
            ("third", PORT),
        ]
        for line, source_port in sent:
            e2e.peer_send(net.b, (ADDRESS_A, PORT), [line.encode()], from_port=source_port)

        expected = [line for line, _ in sent]
        self.assertEqual(app.conversation_lines(expected), expected)


class TwoCopies(e2e.Case):
    def test_each_sees_only_the_other(self):
        net = self.namespaces()
        a = self.start_app(net.a, "udpchat-a")
        b = self.start_app(net.b, "udpchat-b")
        # Both windows first: one that appears later takes the keyboard from the other.
        a.window()
        b.window()
        a.fill(PEER_ADDRESS, ADDRESS_B)
        b.fill(PEER_ADDRESS, ADDRESS_A)

        a.send("hello from a")
        b.send("hello from b, grüße")

        self.assertEqual(a.conversation_lines(["hello from b, grüße"]), ["hello from b, grüße"])
        self.assertEqual(b.conversation_lines(["hello from a"]), ["hello from a"])
        self.assertEqual(a.read(MESSAGE), "")
        self.assertEqual(b.read(MESSAGE), "")


if __name__ == "__main__":
    e2e.main()
