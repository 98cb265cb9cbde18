#!/usr/bin/env python3
"""End-to-end: floods from a plain-socket peer. The conversation box keeps its newest lines within
its bound, a new message still shows as its last line, the program's peak resident memory stays
within 256 MiB, and a message typed right after each flood reaches the peer."""

import os
import sys

import e2e
from e2e import ADDRESS_A, ADDRESS_B, PEER_ADDRESS, PORT

FLOOD = os.path.join(e2e.HERE, "flood.py")
# The box's bound (TMemo::kMaxLineCount and kMaxTextLength); line breaks count as characters.
MAX_LINES = 50_000
MAX_CHARACTERS = 512 * 1024
PEAK_KIB = 256 * 1024
# Long enough for a million datagrams from Python on a busy machine.
FLOOD_WAIT = 300.0


def flood(ns, count, size, kind):
    e2e.run(["ip", "netns", "exec", ns, sys.executable, FLOOD, "--to", f"{ADDRESS_A}:{PORT}",
             "--count", str(count), "--size", str(size), "--kind", kind], timeout=FLOOD_WAIT)


def peak_resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmHWM for process {pid}")


class Floods(e2e.Case):
    def test_the_box_keeps_the_newest_lines(self):
        net = self.namespaces()
        peer = self.start_peer(net.b, "receiver", "recv", "--port", str(PORT))
        app = self.start_app(net.a)
        app.window()
        e2e.wait_until(lambda: net.bound_udp(net.a), f"udpchat to bind port {PORT}")
        app.fill(PEER_ADDRESS, ADDRESS_B)

        floods = [
            # datagrams, bytes each, kind
            (20_000, 2048, "text"),
            (600, 2048, "newlines"),
            (200_000, 2048, "text"),
            (1_000_000, 1, "text"),
        ]
        for n, (count, size, kind) in enumerate(floods):
            with self.subcase(count=count, size=size, kind=kind):
                flood(net.b, count, size, kind)

                typed = f"typed after flood {n}"
                before = len(peer.datagrams())
                app.send(typed)
                e2e.wait_until(
                    lambda: typed.encode().hex() in [g["hex"] for g in peer.datagrams()[before:]],
                    f"{typed!r} at the peer", timeout=60)

                marker = f"after flood {n}"
                e2e.peer_send(net.b, (ADDRESS_A, PORT), [marker.encode()])
                held = self.last_line_shows(app, marker)
                self.assertLessEqual(len(held), MAX_LINES)
                self.assertLessEqual(sum(len(line) + 1 for line in held), MAX_CHARACTERS)
                if kind == "newlines":
                    # Far more lines arrived than the box holds: it is full, of the newest.
                    self.assertEqual(held, [""] * (MAX_LINES - 1) + [marker])
                elif size > 1:
                    # Whole lines of the latest datagrams, in order, as many as fit.
                    flooded = held[:-1]
                    self.assertTrue(all(len(line) == size for line in flooded))
                    numbers = [int(line[:9]) for line in flooded]
                    self.assertEqual(numbers, sorted(numbers))
                    self.assertGreater(sum(len(line) + 1 for line in held) + size + 1,
                                       MAX_CHARACTERS, "the box is not full")

                peak = peak_resident_kib(app.pid)
                print(f"after {count} datagrams of {size} bytes ({kind}): {len(held)} lines "
                      f"held, peak resident memory {peak // 1024} MiB", flush=True)
                self.assertLessEqual(peak, PEAK_KIB)


if __name__ == "__main__":
    e2e.main()
