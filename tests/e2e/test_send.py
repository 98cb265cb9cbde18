#!/usr/bin/env python3
"""End-to-end: sends that cannot leave at once. A slow link where a long message leaves whole or
leaves an error box with exactly the unsent rest in the field; routes that refuse a datagram; and
a name lookup that finishes only after the window was closed."""

import os
import subprocess
import sys
import threading

import e2e
from e2e import ADDRESS_A, ADDRESS_B, MESSAGE, PEER_ADDRESS, PIECE, PORT, payload_bytes

SLOW_DNS = os.path.join(e2e.HERE, "slow_dns.py")
# A port nothing listens on, for datagrams that only have to make the link's queue run.
NOBODYS_PORT = 9


def long_message(size):
    """size bytes of numbered ASCII pieces, so that any loss or reordering shows."""
    text = "".join(f"{i:06d}:" for i in range(size // 7 + 1))
    return text[:size]


def slow_link(ns, rate, burst="2kb", verb="add"):
    """A token-bucket queue on the namespace's end of the link. It holds everything and drops
    nothing, so the sender's buffer fills and a further send would block. A small burst lets
    hardly anything pass before the rate applies."""
    e2e.run(["ip", "netns", "exec", ns, "tc", "qdisc", verb, "dev", "veth-a", "root", "tbf",
             "rate", rate, "burst", burst, "limit", "64mb"])


def speed_up(ns):
    """Lets what waits in the queue go at once; the queue looks at its new rate only when it next
    runs, so one more datagram is sent through it."""
    slow_link(ns, "100mbit", burst="1mb", verb="change")
    e2e.peer_send(ns, (ADDRESS_B, NOBODYS_PORT), [b"nudge"])


def paste(app, control, text):
    """Puts text into a field through the clipboard: typing tens of thousands of characters would
    take many minutes."""
    app.d.set_clipboard(text)
    app.focus(control)
    app.d.key("ctrl+a", "ctrl+v")
    got = app.read(control)
    if got != text:
        raise AssertionError(f"pasted {len(text)} characters but the field holds {len(got)}")


class SlowLink(e2e.Case):
    def test_long_message_leaves_whole_or_keeps_the_unsent_rest(self):
        message = long_message(32000)
        cases = [
            # rate, whether the box must show: at 2 kbit/s the link frees no room for minutes
            ("1mbit", False),
            ("2kbit", True),
        ]
        for rate, box_required in cases:
            with self.subcase(rate=rate):
                net = self.namespaces()
                peer = self.start_peer(net.b, f"receiver-{rate}", "recv", "--port", str(PORT))
                app = self.start_app(net.a, f"udpchat-{rate}")
                app.fill(PEER_ADDRESS, ADDRESS_B)
                paste(app, MESSAGE, message)
                slow_link(net.a, rate)
                app.focus(MESSAGE)
                app.d.key("End", "Return")

                def settled():
                    if len(payload_bytes(peer.datagrams())) >= len(message):
                        return "whole"
                    return "box" if app.d.windows(e2e.ERROR_TITLE, app.pid) else None

                outcome = e2e.wait_until(settled, "the message to arrive or an error box",
                                         timeout=120)
                if box_required:
                    self.assertEqual(outcome, "box", "the message left whole on a crawling link")
                rest = ""
                if outcome == "box":
                    self.assertIn("Unknown Error No. 10035.", self.error_box(app))
                    rest = app.read(MESSAGE)
                    self.assertTrue(rest, "an error box, but nothing kept in the field")
                    speed_up(net.a)
                else:
                    self.assertEqual(app.read(MESSAGE), "", "the message field was not emptied")
                sent = message[:len(message) - len(rest)]
                e2e.wait_until(lambda: len(payload_bytes(peer.datagrams())) >= len(sent),
                               f"{len(sent)} bytes at the peer")
                datagrams = peer.datagrams()
                # What arrived and what the field keeps make the message: nothing lost, nothing
                # twice, all in order.
                self.assertEqual(payload_bytes(datagrams), sent.encode())
                self.assertEqual(sent + rest, message)
                for g in datagrams:
                    self.assertTrue(0 < len(bytes.fromhex(g["hex"])) <= PIECE)
                app.stop()
                peer.stop()


class RefusingRoutes(e2e.Case):
    def test_refused_send_shows_a_box_and_keeps_the_text(self):
        net = self.namespaces()
        peer = self.start_peer(net.b, "receiver", "recv", "--port", str(PORT))
        app = self.start_app(net.a)
        cases = [
            # route type (None: no route at all), an address behind it, the box, its reason
            ("prohibit", "192.0.2.3", "Unknown Error No. 10013.",
             "The system refused to send to \"192.0.2.3\": a firewall rule or a route"),
            ("unreachable", "192.0.2.4", "Unknown Error No. 10065.",
             "This computer has no way to reach \"192.0.2.4\""),
            # The namespace has its link's network alone, and no default route.
            (None, "10.1.2.3", "Unknown Error No. 10051.",
             "This computer has no way to reach \"10.1.2.3\""),
        ]
        # The first piece is refused, so all of a long message stays too.
        message = "kept: " + long_message(250)
        for route, address, box, reason in cases:
            with self.subcase(route=route):
                if route:
                    e2e.run(["ip", "-n", net.a, "route", "add", route, address])
                app.fill(PEER_ADDRESS, address)
                paste(app, MESSAGE, message)
                app.focus(MESSAGE)
                app.d.key("End", "Return")
                # The message as it always was, and the reason under it.
                shown = self.error_box(app)
                self.assertIn(f"{e2e.ERROR_TITLE}\n\n{box}\n\n{reason}", shown)
                self.assertEqual(app.read(MESSAGE), message, "the text left the field")
        # The link itself works: the refused text was never sent anywhere.
        app.fill(PEER_ADDRESS, ADDRESS_B)
        app.send("through")
        e2e.wait_until(lambda: peer.datagrams(), "a datagram at the peer")
        self.assertEqual(payload_bytes(peer.datagrams()), b"through")


class SlowNameServer:
    """slow_dns.py on the namespace's loopback, made the namespace's name server. Without an
    address it answers at once that no name exists; timeout is how long the resolver waits."""

    def __init__(self, case, ns, address=None, timeout=30):
        with open(os.path.join("/etc/netns", ns, "resolv.conf"), "w") as f:
            # Long enough that the question is still open when the test lets it be answered.
            f.write(f"nameserver 127.0.0.1\noptions timeout:{timeout} attempts:1\n")
        answers = ["--address", address] if address else ["--no-such-name"]
        self.proc = e2e.spawn(["ip", "netns", "exec", ns, sys.executable, "-u", SLOW_DNS,
                               *answers],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
        case.addCleanup(e2e.stop, self.proc)
        self._lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("ready")

    def _read(self):
        for raw in self.proc.stdout:
            with self._lock:
                self._lines.append(raw.decode(errors="replace").strip())

    def expect(self, line):
        def said():
            with self._lock:
                return line in self._lines
        e2e.wait_until(said, f"the name server to say {line!r}")

    def answer(self):
        self.proc.stdin.write(b"answer\n")
        self.proc.stdin.flush()


class LookupReasons(e2e.Case):
    def test_the_box_says_what_the_name_service_answered(self):
        net = self.namespaces()
        app = self.start_app(net.a)
        cases = [
            # peer text, the name server (None: none runs), its reason
            ("999.1.2.3", None, "\"999.1.2.3\" looks like an IPv4 address but is not one: 999 "
             "is above 255"),
            ("nosuch.test", "no such name", "The name service knows no computer named "
             "\"nosuch.test\""),
            ("silent.test", "silent", "No name service answered for \"silent.test\": is the "
             "network up?"),
        ]
        for peer, server, reason in cases:
            with self.subcase(peer=peer):
                if server == "no such name":
                    dns = SlowNameServer(self, net.a)
                elif server == "silent":
                    # It holds every question; the resolver gives up after a second.
                    dns = SlowNameServer(self, net.a, ADDRESS_B, timeout=1)
                app.fill(PEER_ADDRESS, peer)
                app.send("hello")
                shown = self.error_box(app)
                self.assertIn(f"{e2e.ERROR_TITLE}\n\nHost Lookup Canceled.\n\n{reason}", shown)
                self.assertEqual(app.read(MESSAGE), "hello", "the message left the field")
                if server:
                    dns.expect(f"query {peer}")
                    e2e.stop(dns.proc)


class LookupAfterClose(e2e.Case):
    def test_closing_the_window_cancels_the_send(self):
        net = self.namespaces()
        dns = SlowNameServer(self, net.a, ADDRESS_B)
        peer = self.start_peer(net.b, "receiver", "recv", "--port", str(PORT))
        app = self.start_app(net.a)
        app.fill(PEER_ADDRESS, "peer.test")
        app.send("must not leave")
        dns.expect("query peer.test")

        window = app.window()
        app.d.activate(window)
        app.d.key("alt+F4")
        # It ends while the name server still holds the answer back.
        self.assertEqual(app.wait_exit(), 0)
        dns.answer()

        # Anything the program had sent would arrive before a datagram sent after it.
        e2e.peer_send(net.a, (ADDRESS_B, PORT), [b"fence"])
        e2e.wait_until(lambda: b"fence" in payload_bytes(peer.datagrams()), "the fence")
        self.assertEqual(payload_bytes(peer.datagrams()), b"fence")


if __name__ == "__main__":
    e2e.main()
