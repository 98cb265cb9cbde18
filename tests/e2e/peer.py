#!/usr/bin/env python3
"""The other side of a chat, for the end-to-end tests: plain sockets, none of udpchat's code.

  peer.py recv --port P [--ipv6]   binds 0.0.0.0:P (with --ipv6: [::]:P, IPv6 alone), prints
                                   "ready", then one JSON line for every datagram: {"hex": payload,
                                   "ip": source address (with %zone when link-local), "port": source port}
  peer.py hold --port P [--ipv6]   binds 0.0.0.0:P (with --ipv6: [::]:P, which takes the port for
                                   IPv4 as well), prints "ready" and keeps the port until killed
  peer.py count --port P --rcvbuf B
                                   a plain recvfrom loop: binds 0.0.0.0:P with a receive buffer of
                                   B bytes asked for (the system caps it), prints "ready BYTES" with
                                   the size it got, then, at each datagram "end", one JSON line for
                                   the datagrams since the last report, if any:
                                   {"count": N, "first": payload, "last": payload, "ordered": bool},
                                   ordered when the 9-digit numbers the payloads start with rise
  peer.py send --to IP:PORT [--from-port P] HEX...
                                   sends each HEX payload as one datagram, in order, from port P
                                   (an ephemeral port when 0), then prints "sent N"; an IPv6 IP
                                   (fe80::1%eth0 with its zone) sends over IPv6
"""

import argparse
import json
import socket
import sys

END = b"end"


def bound_socket(port: int) -> socket.socket:
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("0.0.0.0", port))
    return sock


def main() -> int:
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    recv = sub.add_parser("recv")
    recv.add_argument("--port", type=int, required=True)
    recv.add_argument("--ipv6", action="store_true")
    hold = sub.add_parser("hold")
    hold.add_argument("--port", type=int, required=True)
    hold.add_argument("--ipv6", action="store_true")
    count = sub.add_parser("count")
    count.add_argument("--port", type=int, required=True)
    count.add_argument("--rcvbuf", type=int, required=True)
    send = sub.add_parser("send")
    send.add_argument("--to", required=True)
    send.add_argument("--from-port", type=int, default=0)
    send.add_argument("payloads", nargs="+")
    args = parser.parse_args()

    if args.mode == "send":
        host, port = args.to.rsplit(":", 1)
        if ":" in host:
            sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
            sock.bind(("::", args.from_port))
        else:
            sock = bound_socket(args.from_port)
        for payload in args.payloads:
            sock.sendto(bytes.fromhex(payload), (host, int(port)))
        print(f"sent {len(args.payloads)}", flush=True)
        return 0

    if args.mode == "count":
        return count_runs(args.port, args.rcvbuf)

    if args.mode == "hold" and args.ipv6:
        sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        sock.bind(("::", args.port))
    elif args.mode == "recv" and args.ipv6:
        sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        sock.bind(("::", args.port))
    else:
        sock = bound_socket(args.port)
    print("ready", flush=True)
    if args.mode == "hold":
        # Block until killed; reading keeps the socket's queue from mattering.
        while True:
            sock.recvfrom(65536)
    while True:
        data, source = sock.recvfrom(65536)
        ip, port = source[0], source[1]
        # An IPv6 source's zone comes apart from its text, as its interface's number.
        if len(source) == 4 and source[3] and "%" not in ip:
            ip = f"{ip}%{socket.if_indextoname(source[3])}"
        print(json.dumps({"hex": data.hex(), "ip": ip, "port": port}), flush=True)


def count_runs(port: int, rcvbuf: int) -> int:
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.bind(("0.0.0.0", port))
    print(f"ready {sock.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)}", flush=True)
    n, first, last, ordered = 0, b"", b"", True
    while True:
        data = sock.recv(65536)
        if data == END:
            # Repeated ends (one may be resent while the first is on its way) report nothing.
            if n:
                print(json.dumps({"count": n, "first": first.decode(errors="replace"),
                                  "last": last.decode(errors="replace"), "ordered": ordered}),
                      flush=True)
            n, first, last, ordered = 0, b"", b"", True
            continue
        if n == 0:
            first = data
        else:
            ordered = ordered and data[:9] > last[:9]
        last = data
        n += 1


if __name__ == "__main__":
    sys.exit(main())
