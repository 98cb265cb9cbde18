#!/usr/bin/env python3
"""End-to-end: the program run by an ordinary user, with the receive buffer a stock system allows
(net.core.rmem_max 212,992, so 425,984 bytes), takes in at least nine tenths of what a plain
recvfrom loop run the same way beside it takes in from five full-speed bursts of 10,000 64-byte
datagrams from a plain-socket peer, and loses nothing at 20,000 datagrams a second. The loss is the kernel's own count (RcvbufErrors of the
namespace); the box must end with the newest datagram and hold the rest in order.

The limit is system-wide (a namespace sees the value of the first one, read-only), so the test
sets it for its run and always puts the old value back: at the end, on a signal, and, should the
run be killed outright, at the start of the next run (from the file that keeps the old value)."""

import contextlib
import fcntl
import json
import os
import sys

import e2e
from e2e import ADDRESS_A, PORT

FLOOD = os.path.join(e2e.HERE, "flood.py")
RMEM_MAX = "/proc/sys/net/core/rmem_max"
STOCK_RMEM_MAX = 212_992
# Where the value to put back waits while the test runs; a lock keeps two runs apart.
SAVED_RMEM_MAX = "/run/udpchat-e2e-rmem_max"
# What the program asks for; the system gives it twice the capped value.
ASKED_BUFFER = 16 * 1024 * 1024
LOOP_PORT = PORT + 1
BURSTS = 5
BURST = 10_000
# The share of what the loop takes in that the program must take in from the bursts: the reading
# thread costs no more than a third of the processor time of the loop's whole process, and at that
# cost it keeps up with all but the worst moments of a sender on the same two processors (see
# docs/PERFORMANCE.md).
BURST_SHARE = 0.9
PACED_RATE = 20_000
SIZE = 64
# The box's bound on characters (TMemo::kMaxTextLength); line breaks count.
MAX_CHARACTERS = 512 * 1024


def _write_rmem_max(value):
    with open(RMEM_MAX, "w") as f:
        f.write(f"{value}\n")


def restore_left_rmem_max():
    """Puts back a value that a killed run left in SAVED_RMEM_MAX."""
    with contextlib.suppress(FileNotFoundError), open(SAVED_RMEM_MAX) as f:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        _write_rmem_max(int(f.read()))
        os.unlink(SAVED_RMEM_MAX)


@contextlib.contextmanager
def stock_receive_limit():
    restore_left_rmem_max()
    with open(RMEM_MAX) as f:
        original = int(f.read())
    with open(SAVED_RMEM_MAX, "x") as saved:
        fcntl.flock(saved, fcntl.LOCK_EX)
        saved.write(str(original))
        saved.flush()
        try:
            _write_rmem_max(STOCK_RMEM_MAX)
            yield
        finally:
            _write_rmem_max(original)
            os.unlink(SAVED_RMEM_MAX)


def receive_buffer_errors(ns):
    """The namespace's count of datagrams the kernel dropped for a full receive buffer."""
    out = e2e.run(["ip", "netns", "exec", ns, "cat", "/proc/net/snmp"])
    header, values = [line.split()[1:] for line in out.splitlines() if line.startswith("Udp:")]
    return int(values[header.index("RcvbufErrors")])


def numbered(n):
    return b"%09d" % n + b"x" * (SIZE - 9)


class ReceiveAsUser(e2e.Case):
    def setUp(self):
        super().setUp()
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        stack.enter_context(stock_receive_limit())
        self.user = e2e.UnprivilegedUser()
        self.addCleanup(self.user.close)

    def test_bursts_take_in_nine_tenths_of_a_plain_loop(self):
        net = self.namespaces()
        loop = self.start_peer(net.a, "plain-loop", "count", "--port", str(LOOP_PORT),
                               "--rcvbuf", str(ASKED_BUFFER // 2), user=self.user)
        app = self.start_app(net.a, user=self.user)
        app.window()
        e2e.wait_until(lambda: net.bound_udp(net.a), f"udpchat to bind port {PORT}")
        ordinary = e2e.run(["ps", "-o", "uid=", "-p", str(app.pid)]).strip()
        self.assertEqual(int(ordinary), self.user.uid, "udpchat does not run as the user")
        # Both got what the system allows an ordinary user: twice the stock limit.
        buffers = e2e.run(["ip", "netns", "exec", net.a, "ss", "-u", "-a", "-n", "-m", "-H",
                           f"sport = :{PORT}"])
        self.assertIn(f"rb{2 * STOCK_RMEM_MAX},", buffers)
        self.assertEqual(loop.ready(), str(2 * STOCK_RMEM_MAX))

        # The first text the window ever shows loads fonts and fills the display server's caches:
        # one-time work on both processors, of the window and the display server, that the loop
        # has no share of. It is done before the first measured burst, not during it.
        self.last_line_shows(app, "warm-up", lambda: e2e.peer_send(
            net.b, (ADDRESS_A, PORT), [b"warm-up"]))
        self.first = 0
        # Bursts in turns, so that both meet the same machine, summed: a single burst lands on
        # either side of the loop by a few percent.
        taken_app, taken_loop = 0, 0
        for _ in range(BURSTS):
            taken_loop += BURST - self.loop_burst(net, loop, BURST)
            taken_app += BURST - self.app_burst(net, app, BURST)
        print(f"{BURSTS} bursts of {BURST} datagrams at full speed: udpchat took in {taken_app}, "
              f"the plain loop {taken_loop}", flush=True)
        self.assertGreaterEqual(taken_app, BURST_SHARE * taken_loop)
        with self.subcase(rate=PACED_RATE):
            lost = self.app_burst(net, app, 2 * PACED_RATE, rate=PACED_RATE)
            print(f"{2 * PACED_RATE} datagrams at {PACED_RATE}/s: udpchat lost {lost}", flush=True)
            self.assertEqual(lost, 0)

    def flood(self, ns, port, count, rate=0):
        """Sends count numbered datagrams, numbers going on from the last flood's."""
        e2e.run(["ip", "netns", "exec", ns, sys.executable, FLOOD, "--to", f"{ADDRESS_A}:{port}",
                 "--count", str(count), "--size", str(SIZE), "--kind", "text",
                 "--first", str(self.first), "--rate", str(rate)], timeout=120)
        self.first += count

    def app_burst(self, net, app, count, rate=0):
        """Floods udpchat; checks that the box shows what the kernel handed over, in order, as
        many of the newest as it holds, and ends with the newest; returns what the kernel
        dropped."""
        first = self.first
        before = receive_buffer_errors(net.a)
        self.flood(net.b, PORT, count, rate)
        # A marker after the burst: the newest datagram may be one the kernel dropped.
        marker = f"after burst {first}"
        held = self.last_line_shows(app, marker, lambda: e2e.peer_send(
            net.b, (ADDRESS_A, PORT), [marker.encode()]))
        lost = receive_buffer_errors(net.a) - before
        burst = [line for line in held[:-1] if line[:9].isdigit() and int(line[:9]) >= first]
        numbers = [int(line[:9]) for line in burst]
        self.assertTrue(all(len(line) == SIZE for line in burst))
        self.assertEqual(numbers, sorted(set(numbers)), "lines out of order or twice")
        if lost == 0:
            self.assertEqual(numbers[-1:], [first + count - 1], "the newest is not the last")
        full = sum(len(line) + 1 for line in held) + SIZE + 1 > MAX_CHARACTERS
        if not full:
            self.assertEqual(len(burst), count - lost)
        return lost

    def loop_burst(self, net, loop, count):
        """Floods the plain loop; returns what the kernel dropped of it."""
        first = self.first
        before = receive_buffer_errors(net.a)
        reports = len(loop.lines())
        self.flood(net.b, LOOP_PORT, count)

        def reported():
            # The end marker may itself meet a full buffer: it is sent again until it arrives.
            e2e.peer_send(net.b, (ADDRESS_A, LOOP_PORT), [b"end"])
            found = [json.loads(line) for line in loop.lines()[reports:] if line.startswith("{")]
            return found[-1] if found else None

        run = e2e.wait_until(reported, "the plain loop's report", interval=0.2)
        lost = receive_buffer_errors(net.a) - before
        self.assertTrue(run["ordered"])
        self.assertEqual(run["count"], count - lost)
        if lost == 0:
            self.assertEqual(run["last"].encode(), numbered(first + count - 1))
        return lost


if __name__ == "__main__":
    e2e.main()
