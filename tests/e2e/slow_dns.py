#!/usr/bin/env python3
"""A name server for the end-to-end tests that answers only when told to: plain sockets, none of
udpchat's code.

  slow_dns.py --address IP      binds 127.0.0.1:53 (UDP), prints "ready", then "query NAME" for
                                every question. Questions wait until a line "answer" arrives on
                                stdin; from then on every question, held or new, is answered at
                                once: type A gets IP, any other type an empty answer.
  slow_dns.py --no-such-name    the same, but answers every question at once, saying that the name
                                does not exist.
"""

import argparse
import select
import socket
import struct
import sys


def question(query):
    """The question's name, type and the bytes of the question section."""
    at = 12
    labels = []
    while query[at]:
        length = query[at]
        labels.append(query[at + 1:at + 1 + length].decode(errors="replace"))
        at += 1 + length
    end = at + 5
    qtype, = struct.unpack("!H", query[at + 1:at + 3])
    return ".".join(labels), qtype, query[12:end]


def reply(query, address):
    """An answer with address, or, for None, one that says the name does not exist."""
    ident, = struct.unpack("!H", query[:2])
    _, qtype, section = question(query)
    answers = b""
    if qtype == 1 and address is not None:
        answers = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(address)
    # Response, recursion desired and available; response code 3 is "no such name".
    flags = 0x8180 if address is not None else 0x8183
    header = struct.pack("!HHHHHH", ident, flags, 1, 1 if answers else 0, 0, 0)
    return header + section + answers


def main():
    parser = argparse.ArgumentParser()
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--address")
    which.add_argument("--no-such-name", action="store_true")
    args = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 53))
    print("ready", flush=True)
    held = []
    answering = args.no_such_name
    while True:
        ready, _, _ = select.select([sock, sys.stdin], [], [])
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return 0
            if line.strip() == "answer":
                answering = True
                for query, sender in held:
                    sock.sendto(reply(query, args.address), sender)
                held.clear()
        if sock in ready:
            query, sender = sock.recvfrom(4096)
            print(f"query {question(query)[0]}", flush=True)
            if answering:
                sock.sendto(reply(query, args.address), sender)
            else:
                held.append((query, sender))


if __name__ == "__main__":
    sys.exit(main())
