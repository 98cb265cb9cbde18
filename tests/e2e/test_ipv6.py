#!/usr/bin/env python3
"""End-to-end: IPv6 peers. The two namespaces' link also carries unique-local (fd00::/8) and
link-local addresses, given without duplicate address detection and waited for until none is
tentative; the peer is a plain IPv6 socket. Each form of an IPv6 peer address is sent to and
received from, "Reply to" answers a link-local sender through its zone, ::1 reaches the program
itself, the errors of addresses that lead nowhere show in the box, and a name with only an IPv6
address (in the namespace's own hosts file, its name server saying that no such name exists)
is reached through that address."""

import os

import e2e
from e2e import CONVERSATION, MESSAGE, PEER_ADDRESS, PORT
from test_send import SlowNameServer

ULA_A = "fd00:c0de::1"
ULA_B = "fd00:c0de::2"
LINK_A = "fe80::a"
LINK_B = "fe80::b"
PEER_PORT = 40000


def with_ipv6(net):
    """Gives the pair's link its IPv6 addresses and waits until none is tentative."""
    for ns, dev, ula, link in ((net.a, "veth-a", ULA_A, LINK_A), (net.b, "veth-b", ULA_B, LINK_B)):
        e2e.run(["ip", "-n", ns, "addr", "add", f"{ula}/64", "dev", dev, "nodad"])
        e2e.run(["ip", "-n", ns, "addr", "add", f"{link}/64", "dev", dev, "nodad"])
    for ns in (net.a, net.b):
        e2e.wait_until(lambda: "tentative" not in e2e.run(["ip", "-n", ns, "-6", "addr"]),
                       f"the IPv6 addresses of {ns} to leave the tentative state")
    return net


class Ipv6Case(e2e.Case):
    def started(self, net):
        app = self.start_app(net.a)
        app.window()
        # Both sockets: IPv4 and IPv6.
        e2e.wait_until(lambda: len(net.bound_udp(net.a)) >= 2, f"udpchat to bind port {PORT} twice")
        return app

    def arrived(self, peer, count):
        got = e2e.wait_until(lambda: peer.datagrams()[count - 1:] and peer.datagrams(),
                             f"{count} datagrams at the peer")
        return [(bytes.fromhex(g["hex"]), g["ip"], g["port"]) for g in got[:count]]


class Ipv6Peers(Ipv6Case):
    def test_every_form_is_sent_to_and_a_link_local_sender_is_replied_to(self):
        net = with_ipv6(self.namespaces())
        peer = self.start_peer(net.b, "receiver6", "recv", "--port", str(PORT), "--ipv6")
        app = self.started(net)

        # A link-local sender: its line's "Reply to" gives its address with the zone.
        e2e.peer_send(net.b, (f"{LINK_A}%veth-b", PORT), [b"who is there?"], from_port=PEER_PORT)
        self.assertEqual(app.conversation_lines(["who is there?"]), ["who is there?"])
        window = app.window()
        x, y, _, _ = CONVERSATION
        app.d.activate(window)
        app.d.xdotool("mousemove", "--window", str(window), str(x + 20), str(y + 8), "click", "3")
        app.d.key("Down", "Return")
        app.d.key("ctrl+a", "BackSpace")
        app.d.type("here I am")
        app.d.key("Return")
        self.assertEqual(app.read(PEER_ADDRESS), f"{LINK_B}%veth-a")
        self.assertEqual(self.arrived(peer, 1), [(b"here I am", f"{LINK_A}%veth-b", PORT)])

        sent = [
            ("[FD00:C0DE::2]", ULA_A),
            ("fd00:c0de:0:0:0:0:0:2", ULA_A),
            (f"[{ULA_B}]:{PORT}", ULA_A),
            (f"{LINK_B}%veth-a", f"{LINK_A}%veth-b"),
            # Everyone on the link: a link-local source.
            ("ff02::1%veth-a", f"{LINK_A}%veth-b"),
        ]
        for n, (text, source) in enumerate(sent, start=2):
            with self.subcase(peer=text):
                app.fill(PEER_ADDRESS, text)
                app.send(f"form {n}")
                self.assertEqual(self.arrived(peer, n)[-1], (f"form {n}".encode(), source, PORT))
                self.assertEqual(app.read(MESSAGE), "")

        # A unique-local sender arrives as well. The message to everyone on the link reached
        # this copy too.
        expected = ["who is there?", "form 6", "from afar"]
        e2e.peer_send(net.b, (ULA_A, PORT), [b"from afar"], from_port=PEER_PORT)
        self.assertEqual(app.conversation_lines(expected), expected)

    def test_loopback_and_addresses_that_lead_nowhere(self):
        net = with_ipv6(self.namespaces())
        app = self.started(net)
        app.fill(PEER_ADDRESS, "::1")
        app.send("to myself")
        self.assertEqual(app.conversation_lines(["to myself"]), ["to myself"])

        refused = [
            (LINK_B, "Unknown Error No. 10039."),
            (f"{LINK_B}%nosuch0", "Unknown Error No. 10049."),
            ("::", "Null Remote Address."),
        ]
        for text, shown in refused:
            with self.subcase(peer=text):
                app.fill(PEER_ADDRESS, text)
                app.send("kept")
                self.assertIn(shown, self.error_box(app))
                self.assertEqual(app.read(MESSAGE), "kept")

    def test_a_name_with_only_an_ipv6_address(self):
        net = with_ipv6(self.namespaces())
        with open(os.path.join("/etc/netns", net.a, "hosts"), "a") as f:
            f.write(f"{ULA_B} sixonly.test\n")
        SlowNameServer(self, net.a)
        peer = self.start_peer(net.b, "receiver6", "recv", "--port", str(PORT), "--ipv6")
        app = self.started(net)
        app.fill(PEER_ADDRESS, "sixonly.test")
        app.send("found you")
        self.assertEqual(self.arrived(peer, 1), [(b"found you", ULA_A, PORT)])


if __name__ == "__main__":
    e2e.main()
