#!/usr/bin/env python3
"""Floods a UDP port as fast as a plain socket can, for the end-to-end tests; none of udpchat's code.

  flood.py --to IP:PORT --count N --size S --kind text|newlines [--first K] [--rate R]
      sends N datagrams of S bytes each, then prints "sent N". A text datagram is printable ASCII
      that starts with its 9-digit number (K, K+1, ...; K is 0 unless given); a newlines datagram
      is S line feeds. With a rate, R datagrams a second, each at its due time; without, as fast
      as the socket goes.
"""

import argparse
import errno
import select
import socket
import sys
import time


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--to", required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--size", type=int, required=True)
    parser.add_argument("--kind", choices=("text", "newlines"), required=True)
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--rate", type=float, default=0.0)
    args = parser.parse_args()
    host, port = args.to.rsplit(":", 1)
    target = (host, int(port))

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if args.kind == "newlines":
        payloads = lambda n: b"\n" * args.size
    elif args.size < 10:
        payloads = lambda n: b"x" * args.size
    else:
        tail = b"x" * (args.size - 9)
        payloads = lambda n: b"%09d" % n + tail
    start = time.monotonic()
    for i in range(args.count):
        if args.rate > 0:
            # The pace is the load itself; a sleep only when more than a millisecond ahead.
            ahead = start + i / args.rate - time.monotonic()
            if ahead > 0.001:
                time.sleep(ahead)
        payload = payloads(args.first + i)
        while True:
            try:
                sock.sendto(payload, target)
                break
            except OSError as e:
                # The link's queue is full: wait until the socket may send again.
                if e.errno not in (errno.ENOBUFS, errno.EAGAIN):
                    raise
                select.select([], [sock], [], 1.0)
    print(f"sent {args.count}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
