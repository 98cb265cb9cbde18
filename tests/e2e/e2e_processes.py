"""Processes and network namespaces for the end-to-end tests.

Every process started here dies with the harness (parent-death signal) and is also stopped by id
when its test ends; the namespaces are deleted at the end of each test and again at exit. Waits
poll a condition against a deadline; nothing waits a fixed time to let something happen.
"""

import argparse
import contextlib
import itertools
import os
import re
import shutil
import subprocess
import time

PREFIX = "udpchat-e2e-"

PORT = 5000
ADDRESS_A = "192.0.2.1"
ADDRESS_B = "192.0.2.2"

WAIT = 15.0  # default deadline, seconds

# Filled in by the entry point from the command line: the program under test, where logs go.
config = argparse.Namespace(program=None, artifacts=None)

_live = []  # Popen objects still to stop
_namespaces = []  # namespace names still to delete
_made_etc_netns = not os.path.isdir("/etc/netns")


def spawn(argv, **kwargs):
    """Starts argv so that it dies with this process, and remembers it for clean-up."""
    proc = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", *argv], **kwargs)
    _live.append(proc)
    return proc


def stop(proc, grace=5.0):
    """Stops a process this harness started, by its id: politely first, then for sure."""
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                proc.kill()
            proc.wait()
    if proc in _live:
        _live.remove(proc)


def run(argv, timeout=WAIT, check=True, env=None):
    """Runs a short command to its end and returns its stdout as text."""
    try:
        done = subprocess.run(argv, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired as e:
        raise AssertionError(f"{' '.join(argv)!r} did not finish within {timeout}s") from e
    if check and done.returncode != 0:
        raise AssertionError(
            f"{' '.join(argv)!r} failed with {done.returncode}: "
            f"{done.stderr.decode(errors='replace').strip()}")
    return done.stdout.decode("utf-8", errors="replace")


def wait_until(predicate, what, timeout=WAIT, interval=0.05):
    """Polls predicate until it returns something true, and returns that; fails at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:g}s waiting for {what}")
        time.sleep(interval)


def cleanup_all():
    for proc in list(reversed(_live)):
        with contextlib.suppress(Exception):
            stop(proc, grace=2.0)
    for name in list(_namespaces):
        delete_namespace(name)


def delete_namespace(name):
    subprocess.run(["ip", "netns", "delete", name], capture_output=True)
    shutil.rmtree(os.path.join("/etc/netns", name), ignore_errors=True)
    if name in _namespaces:
        _namespaces.remove(name)
    if _made_etc_netns:
        with contextlib.suppress(OSError):
            os.rmdir("/etc/netns")  # only once it is empty


def sweep_stale_namespaces():
    """Deletes namespaces that an earlier run of this harness left behind when it was killed."""
    with contextlib.suppress(FileNotFoundError):
        for name in os.listdir("/run/netns"):
            match = re.fullmatch(re.escape(PREFIX) + r"(\d+)-\d+[ab]", name)
            if match and not os.path.exists(f"/proc/{match.group(1)}"):
                delete_namespace(name)


_ns_counter = itertools.count(1)


class NamespacePair:
    """Two network namespaces joined by a veth pair: a has ADDRESS_A, b has ADDRESS_B.

    Each gets its own resolv.conf naming a server on its own loopback, where none listens, so that
    a name lookup fails at once and never leaves the namespace.
    """

    def __init__(self):
        n = next(_ns_counter)
        self.a = f"{PREFIX}{os.getpid()}-{n}a"
        self.b = f"{PREFIX}{os.getpid()}-{n}b"
        try:
            for ns in (self.a, self.b):
                run(["ip", "netns", "add", ns])
                _namespaces.append(ns)
                etc = os.path.join("/etc/netns", ns)
                os.makedirs(etc, exist_ok=True)
                with open(os.path.join(etc, "resolv.conf"), "w") as f:
                    f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
                with open(os.path.join(etc, "hosts"), "w") as f:
                    f.write("127.0.0.1 localhost\n")
                run(["ip", "-n", ns, "link", "set", "lo", "up"])
            run(["ip", "-n", self.a, "link", "add", "veth-a", "type", "veth",
                 "peer", "name", "veth-b", "netns", self.b])
            run(["ip", "-n", self.a, "addr", "add", f"{ADDRESS_A}/24", "dev", "veth-a"])
            run(["ip", "-n", self.b, "addr", "add", f"{ADDRESS_B}/24", "dev", "veth-b"])
            run(["ip", "-n", self.a, "link", "set", "veth-a", "up"])
            run(["ip", "-n", self.b, "link", "set", "veth-b", "up"])
            for ns, dev in ((self.a, "veth-a"), (self.b, "veth-b")):
                wait_until(lambda: "LOWER_UP" in run(["ip", "-n", ns, "link", "show", dev]),
                           f"link {dev} in {ns} to come up")
        except BaseException:
            self.close()
            raise

    def close(self):
        delete_namespace(self.a)
        delete_namespace(self.b)

    def bound_udp(self, ns, port=PORT):
        """The lines of ss that list UDP sockets bound to port in ns."""
        out = run(["ip", "netns", "exec", ns, "ss", "-H", "-u", "-a", "-n", "-p",
                   f"sport = :{port}"])
        return [line for line in out.splitlines() if line.strip()]
