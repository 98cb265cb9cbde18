#!/usr/bin/env python3
"""What a steady stream costs: the chat program as a whole process, from outside, while a sender
streams 64-byte datagrams to port 5000 at 100, 1,000, 5,000, 20,000 and 50,000 a second, beside a
plain poll-and-recv loop (bench_plain_loop) fed the same stream, and beside a build of another
commit (the program that REFERENCE_UDPCHAT names, when it does), all in turns within one run,
under Xvfb and on the offscreen platform. Each figure is the median of the rounds.

CPU is every thread of the process (/proc/PID/task/*/schedstat) from the first datagram until
the box shows the last one, per datagram; the window's thread and the X server's CPU are details.
The box's paints are counted from inside by bench_paint_watch (loaded with LD_PRELOAD, none of the
program's code), which also says when each paint ended and what the box then holds. So:

  - a lone datagram after a quiet spell, from sendto until the end of the paint that shows it
    (under Xvfb the paint ends with the pixels handed to the X server): p90 of 20;
  - the window hidden, and minimised, during a 1,000/s stream: the box's paints meanwhile, the
    cost per datagram, and whether every line is there once the window shows again.

Runs in a network namespace of its own (scripts/run-benchmarks uses scripts/in-netns): the program
binds port 5000. Prints rows for scripts/run-benchmarks; judges nothing.
"""

import contextlib
import mmap
import os
import select
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# Filled in by the build (file(GENERATE) in bench/CMakeLists.txt).
PROGRAM = "$<TARGET_FILE:udpchat>"
WATCH = "$<TARGET_FILE:bench_paint_watch>"
LOOP = "$<TARGET_FILE:bench_plain_loop>"

PORT = 5000
LOOP_PORT = 5001
SIZE = 64
# STREAM_RATES and STREAM_ROUNDS (words) choose others, for a quicker look.
RATES = [int(r) for r in os.environ.get("STREAM_RATES", "100 1000 5000 20000 50000").split()]
SECONDS = {100: 4.0, 1000: 3.0}  # 2 s for the others
ROUNDS = int(os.environ.get("STREAM_ROUNDS", "3"))
LONE = 20
QUIET = 0.15
HIDDEN_RATE = 1000
HIDDEN_SECONDS = 2.0
DEADLINE = 20.0
# seq, paints, last paint's end (ns), lines, then the last line's text (bench/paint_watch.cpp).
PAGE_HEAD = struct.Struct("=QQqq")
PAGE_SIZE = PAGE_HEAD.size + 256


def payload(n):
    return b"%09d" % n + b"x" * (SIZE - 9)


def cpu_ns(pid, task=None):
    """Time on a processor of every thread of pid (or of one task), in ns."""
    tasks = [str(task)] if task else os.listdir(f"/proc/{pid}/task")
    total = 0
    for t in tasks:
        with contextlib.suppress(OSError, ValueError, IndexError):
            with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                total += int(f.read().split()[0])
    return total


def wait_until(predicate, what, timeout=DEADLINE, interval=0.005):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(interval)  # polling another process's state, with a deadline


def quiet(pid, period=0.2, timeout=3.0):
    """Waits until pid has used no CPU for period (or timeout passed)."""
    end = time.monotonic() + timeout
    last, since = cpu_ns(pid), time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.02)  # sampling the process's CPU time
        now = cpu_ns(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= period:
            return


class Sender:
    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.to = ("127.0.0.1", port)
        self.next = 0

    def stream(self, rate, seconds):
        """Sends rate datagrams a second for seconds, each at its due time; returns the count."""
        count = int(rate * seconds)
        start = time.monotonic()
        for i in range(count):
            ahead = start + i / rate - time.monotonic()
            if ahead > 0.001:
                time.sleep(ahead)  # the pace is the load under test
            self.send()
        return count

    def send(self):
        while True:
            try:
                self.sock.sendto(payload(self.next), self.to)
                break
            except BlockingIOError:
                select.select([], [self.sock], [], 1.0)
        self.next += 1
        return payload(self.next - 1)


class XServer:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
             "1280x1024x24"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        data = b""
        end = time.monotonic() + DEADLINE
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, end - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                raise RuntimeError("Xvfb did not report a display")
            data += chunk
        os.close(read_end)
        self.display = ":" + data.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Chat:
    """The program started with the paint watch, its window shown and its first line in."""

    def __init__(self, program, platform, display, work, sender):
        self.page_path = os.path.join(work, "page")
        with open(self.page_path, "wb") as f:
            f.write(b"\0" * 4096)
        self.control = os.path.join(work, "control")
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.control)
        os.mkfifo(self.control, 0o600)
        env = dict(os.environ, QT_QPA_PLATFORM=platform, LD_PRELOAD=WATCH,
                   UDPCHAT_BENCH_PAGE=self.page_path, UDPCHAT_BENCH_CONTROL=self.control,
                   XDG_CONFIG_HOME=os.path.join(work, "config"), LANG="C.UTF-8")
        if display:
            env["DISPLAY"] = display
        self.proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        f = open(self.page_path, "r+b")
        self.page = mmap.mmap(f.fileno(), 4096)
        f.close()
        self.control_fd = os.open(self.control, os.O_RDWR | os.O_NONBLOCK)
        # Sends until the first line shows: the port is bound once one does.
        first = [None]

        def shows():
            if self.proc.poll() is not None:
                raise RuntimeError(f"{program} ended with {self.proc.returncode}")
            if first[0] is None or time.monotonic() - first[1] > 0.2:
                first[:] = [sender.send(), time.monotonic()]
            return self.last_line() == first[0]
        first.append(0)
        try:
            wait_until(shows, f"{program} to show its first line")
        except BaseException:
            self.close()
            raise
        quiet(self.pid)

    def read(self):
        while True:
            seq, paints, end_ns, lines = PAGE_HEAD.unpack_from(self.page, 0)
            text = self.page[PAGE_HEAD.size:PAGE_SIZE].split(b"\0", 1)[0]
            if seq % 2 == 0 and PAGE_HEAD.unpack_from(self.page, 0)[0] == seq:
                return paints, end_ns, lines, text

    def paints(self):
        return self.read()[0]

    def last_line(self):
        return self.read()[3]

    def command(self, letters):
        os.write(self.control_fd, letters)

    def close(self):
        os.close(self.control_fd)
        self.page.close()
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def start(program, platform, display, work, sender):
    """The program started, once more when its first line did not show on a busy machine."""
    try:
        return Chat(program, platform, display, work, sender)
    except RuntimeError as e:
        print(f"stream_cost: {e}; starting it once more", file=sys.stderr, flush=True)
        return Chat(program, platform, display, work, sender)


class Loop:
    def __init__(self):
        self.proc = subprocess.Popen([LOOP, str(LOOP_PORT)], stdout=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL)
        self.pid = self.proc.pid
        if self.proc.stdout.readline().strip() != b"ready":
            raise RuntimeError("the plain loop did not start")

    def close(self):
        self.proc.terminate()
        out = self.proc.communicate(timeout=5)[0]
        return int(out.split()[-1]) if out.strip() else 0


def measure(target, sender, rate, seconds, xserver=None):
    """Streams to target at rate; returns CPU per datagram (whole, window's thread, X server)
    in µs and the box's paints a second."""
    main_start, start = cpu_ns(target.pid, target.pid), cpu_ns(target.pid)
    x_start = cpu_ns(xserver.proc.pid) if xserver else 0
    paints_start = target.paints() if isinstance(target, Chat) else 0
    began = time.monotonic()
    count = sender.stream(rate, seconds)
    last = payload(sender.next - 1)
    if isinstance(target, Chat):
        with contextlib.suppress(RuntimeError):
            wait_until(lambda: target.last_line() == last, "the last line", timeout=5)
    else:
        quiet(target.pid, period=0.05, timeout=1.0)
    took = time.monotonic() - began
    whole = (cpu_ns(target.pid) - start) / 1e3 / count
    main = (cpu_ns(target.pid, target.pid) - main_start) / 1e3 / count
    x = (cpu_ns(xserver.proc.pid) - x_start) / 1e3 / count if xserver else 0.0
    paints = (target.paints() - paints_start) / took if isinstance(target, Chat) else 0.0
    return whole, main, x, paints


def lone(chat, sender):
    """Milliseconds from sendto to the end of the paint that shows a lone datagram, LONE times."""
    times = []
    for _ in range(LONE):
        time.sleep(QUIET)  # a quiet spell before each
        t0 = time.monotonic_ns()
        text = sender.send()
        wait_until(lambda: chat.last_line() == text, "a lone line to show", timeout=5,
                   interval=0.0005)
        times.append((chat.read()[1] - t0) / 1e6)
    return times


def hidden(program, platform, display, work, hide, show):
    sender = Sender(PORT)
    chat = start(program, platform, display, work, sender)
    try:
        chat.command(hide)
        time.sleep(0.2)  # lets the window go before the stream (the command is asynchronous)
        quiet(chat.pid)
        paints, _, before, _ = chat.read()
        cpu_start = cpu_ns(chat.pid)
        count = sender.stream(HIDDEN_RATE, HIDDEN_SECONDS)
        quiet(chat.pid, period=0.1)
        cost = (cpu_ns(chat.pid) - cpu_start) / 1e3 / count
        during = chat.paints() - paints
        last = payload(sender.next - 1)
        chat.command(show)
        with contextlib.suppress(RuntimeError):
            wait_until(lambda: chat.last_line() == last, "the last line after showing", 5)
        _, _, lines, text = chat.read()
        shown = lines - before
        return cost, during, text == last and shown == count, shown, count
    finally:
        chat.close()


def row(*cells):
    print("row: " + " | ".join(c.replace("|", "/") if c else "-" for c in cells), flush=True)


def main():
    reference = os.environ.get("REFERENCE_UDPCHAT")
    programs = [("ours", PROGRAM)] + ([("reference", reference)] if reference else [])
    label = os.environ.get("REFERENCE_LABEL", reference or "")
    work = tempfile.mkdtemp(prefix="stream-cost-")
    xserver = XServer()
    try:
        for platform, display in (("xcb", xserver.display), ("offscreen", None)):
            where = "Xvfb" if platform == "xcb" else "offscreen"
            xs = xserver if platform == "xcb" else None
            figures = {}
            for rnd in range(ROUNDS):
                for rate in RATES:
                    for name, program in programs:
                        sender = Sender(PORT)
                        chat = start(program, platform, display, work, sender)
                        try:
                            figures.setdefault((name, rate), []).append(
                                measure(chat, sender, rate, SECONDS.get(rate, 2.0), xs))
                        finally:
                            chat.close()
                    loop = Loop()
                    try:
                        figures.setdefault(("loop", rate), []).append(
                            measure(loop, Sender(LOOP_PORT), rate, SECONDS.get(rate, 2.0)))
                    finally:
                        loop.close()
                    for name in [p[0] for p in programs] + ["loop"]:
                        w, m, x, p = figures[(name, rate)][-1]
                        print(f"stream_cost: {where} round {rnd + 1} {rate}/s {name}: {w:.1f} µs "
                              f"(window's thread {m:.1f}, X server {x:.1f}), {p:.0f} paints/s",
                              flush=True)

            def med(name, rate, i):
                return statistics.median(f[i] for f in figures[(name, rate)])

            for rate in RATES:
                ours = [med("ours", rate, i) for i in range(4)]
                plain = med("loop", rate, 0)
                goal = "at most x0.5 of the reference" if rate <= 5000 else \
                    "within x1.1 of the reference"
                detail = (f"{ours[0]:.1f} µs (window's thread {ours[1]:.1f} µs; "
                          f"{ours[3]:.0f} paints of the box a second"
                          + (f"; X server {ours[2]:.1f} µs" if xs else "") + ")")
                if reference:
                    ref = [med("reference", rate, i) for i in range(4)]
                    ref_cell = (f"{ref[0]:.1f} µs, {ref[3]:.0f} paints a second ({label}); "
                                f"plain loop {plain:.1f} µs")
                    ratio = f"x{ours[0] / ref[0]:.2f} (x{ours[0] / plain:.1f} of the loop)"
                else:
                    ref_cell, ratio, goal = f"{plain:.1f} µs (plain loop)", \
                        f"x{ours[0] / plain:.1f}", "-"
                row(f"Whole-process CPU per 64-byte datagram, steady {rate}/s, {where}, median "
                    f"of {ROUNDS}", detail, ref_cell, ratio, goal)

            for name, program in programs:
                sender = Sender(PORT)
                chat = start(program, platform, display, work, sender)
                try:
                    times = lone(chat, sender)
                finally:
                    chat.close()
                p90 = statistics.quantiles(times, n=10)[-1]
                print(f"stream_cost: {where} lone datagram {name}: " +
                      " ".join(f"{t:.1f}" for t in sorted(times)), flush=True)
                figures[("lone", name)] = (p90, statistics.median(times))
            ours = figures[("lone", "ours")]
            ref = figures.get(("lone", "reference"))
            row(f"A lone datagram from sendto to the box painted, {where}, p90 of {LONE}",
                f"{ours[0]:.1f} ms (median {ours[1]:.1f} ms)",
                f"{ref[0]:.1f} ms (median {ref[1]:.1f} ms; {label})" if ref else "",
                f"x{ours[0] / ref[0]:.2f}" if ref else "", "within one frame (16.7 ms)")

            for state, hide, show in (("hidden", b"h", b"s"), ("minimised", b"m", b"n")):
                results = {}
                for name, program in programs:
                    results[name] = hidden(program, platform, display, work, hide, show)
                    cost, during, whole, lines, sent = results[name]
                    print(f"stream_cost: {where} {state} {name}: {cost:.1f} µs a datagram, "
                          f"{during} paints, {lines} lines of {sent} once shown", flush=True)
                cost, during, whole, lines, sent = results["ours"]
                ref = results.get("reference")
                row(f"Window {state} during a {HIDDEN_RATE}/s stream, {where}: paints of the box, "
                    f"CPU per datagram, the lines once shown",
                    f"{during} paints, {cost:.1f} µs, {lines} of {sent} lines"
                    + (" (all)" if whole else " (NOT all)"),
                    f"{ref[1]} paints, {ref[0]:.1f} µs, {ref[3]} of {ref[4]} lines ({label})"
                    if ref else "", f"x{cost / ref[0]:.2f}" if ref else "",
                    "no paints; every line there once shown")
    finally:
        xserver.close()
        with contextlib.suppress(OSError):
            for name in os.listdir(work):
                path = os.path.join(work, name)
                if os.path.isdir(path):
                    subprocess.run(["rm", "-rf", path], check=False)
                else:
                    os.unlink(path)
            os.rmdir(work)
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main())
