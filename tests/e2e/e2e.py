"""Harness for udpchat's end-to-end tests.

The real program runs under Xvfb with openbox as window manager, inside network namespaces that the
harness makes for each test (a veth pair between two of them, 192.0.2.1/24 and 192.0.2.2/24, and
nothing else). It is driven as a person would drive it: xdotool moves the mouse and types, and the
text of a control is read back by selecting it and copying it to the clipboard. The peer on the
other side of the link is tests/e2e/peer.py: plain sockets, none of the program's code.

The harness lives in four modules, by concern; test files import this one and use its names:
  e2e_processes  processes, waits with deadlines, network namespaces, the run's configuration
  e2e_display    the X server and window manager, input, the clipboard, screenshots
  e2e_programs   the program under test (App), the plain-socket peer (Peer), the window's layout
  e2e_case       the test case (Case) with its failure report, and the entry point main()
"""

from e2e_case import SKIP, TOOLS, Case, main
from e2e_display import TYPE_DELAY_MS, Display, close_display, display, start_xvfb
from e2e_processes import (ADDRESS_A, ADDRESS_B, PORT, PREFIX, WAIT, NamespacePair, cleanup_all,
                           config, delete_namespace, run, spawn, stop, sweep_stale_namespaces,
                           wait_until)
from e2e_programs import (CONVERSATION, ERROR_TITLE, HERE, LAYOUT, MESSAGE, PEER, PEER_ADDRESS,
                          PIECE, TITLE, WINDOW_BOUNDS, App, Peer, UnprivilegedUser, lines,
                          payload_bytes, peer_send, stored_bounds)

__all__ = [
    "ADDRESS_A", "ADDRESS_B", "App", "CONVERSATION", "Case", "Display", "ERROR_TITLE", "HERE",
    "LAYOUT", "MESSAGE", "NamespacePair", "PEER", "PEER_ADDRESS", "PIECE", "PORT", "PREFIX", "Peer",
    "SKIP", "TITLE", "TOOLS", "TYPE_DELAY_MS", "UnprivilegedUser", "WAIT", "WINDOW_BOUNDS",
    "cleanup_all", "close_display", "config", "delete_namespace", "display", "lines", "main",
    "payload_bytes", "peer_send", "run", "spawn", "start_xvfb", "stop", "stored_bounds",
    "sweep_stale_namespaces", "wait_until",
]
