"""The display of the end-to-end tests: Xvfb with openbox, driven through X tools.

Input goes in as a person's would (xdotool moves the mouse and types); text comes back out through
the clipboard (xclip). One display serves all the tests of a test file.
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_processes import WAIT, config, run, spawn, stop, wait_until

TYPE_DELAY_MS = 25
FLASH_TICK_S = 0.6  # openbox flashes the frame of a window that asks for attention at this pace

_display = None


def start_xvfb(log, size="1280x1024"):
    """Starts an Xvfb of size (WIDTHxHEIGHT, 24 bits, 96 dpi) on a display number of its own
    choice, logging to the open file log; returns the process and the display's name once it
    accepts clients."""
    read_end, write_end = os.pipe()
    proc = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-dpi", "96",
                  "-nolisten", "tcp", "-noreset"],
                 pass_fds=(write_end,), stdout=log, stderr=log)
    os.close(write_end)
    try:
        deadline = time.monotonic() + WAIT
        data = b""
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or proc.poll() is not None:
                raise AssertionError(f"Xvfb did not start; see {log.name}")
            ready, _, _ = select.select([read_end], [], [], min(left, 0.5))
            if ready:
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise AssertionError(f"Xvfb did not start; see {log.name}")
                data += chunk
    except BaseException:
        stop(proc)
        raise
    finally:
        os.close(read_end)
    return proc, f":{int(data.strip())}"


class Display:
    def __init__(self, logdir):
        self.logdir = logdir
        self._config_home = tempfile.mkdtemp(prefix="udpchat-e2e-wm-")
        self.runtime_dir = os.path.join(self._config_home, "runtime")
        os.mkdir(self.runtime_dir, 0o700)
        self._clipboard_owner = None
        self._mapped = set()
        self._activated_at = 0.0
        stem = os.path.splitext(os.path.basename(sys.argv[0]))[0]
        self._xvfb_log = open(os.path.join(logdir, f"{stem}-xvfb.log"), "wb")
        self._wm_log = open(os.path.join(logdir, f"{stem}-openbox.log"), "wb")
        self.xvfb, self.name = start_xvfb(self._xvfb_log)
        self.env = dict(os.environ, DISPLAY=self.name)
        self.wm = None
        self.restart_window_manager()

    def restart_window_manager(self):
        """Starts openbox anew (ending the one that runs, if any) and waits until it manages
        the screen. Windows that are open stay, and it takes them over."""
        if self.wm is not None:
            stop(self.wm)
            self.x(["xprop", "-root", "-remove", "_NET_SUPPORTING_WM_CHECK"], check=False)
        self.wm = spawn(["openbox", "--sm-disable"],
                        env=dict(self.env, XDG_CONFIG_HOME=self._config_home),
                        stdout=self._wm_log, stderr=self._wm_log)
        wait_until(lambda: "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                 check=False),
                   "openbox to manage the screen")

    def window_manager_ended(self):
        """Whether openbox has ended on its own; what it last printed says how."""
        return self.wm.poll() is not None

    def close(self):
        if self._clipboard_owner is not None:
            stop(self._clipboard_owner)
        stop(self.wm)
        stop(self.xvfb)
        self._xvfb_log.close()
        self._wm_log.close()
        shutil.rmtree(self._config_home, ignore_errors=True)

    # --- plumbing

    def x(self, argv, check=True, timeout=WAIT):
        return run(argv, env=self.env, check=check, timeout=timeout)

    def xdotool(self, *args, check=True):
        return self.x(["xdotool", *args], check=check)

    # --- windows

    def windows(self, title, pid=None):
        """Visible windows whose title is exactly title (of process pid, when given)."""
        argv = ["xdotool", "search", "--all", "--onlyvisible", "--name", f"^{re.escape(title)}$"]
        if pid is not None:
            argv[3:3] = ["--pid", str(pid)]
        return [int(w) for w in self.x(argv, check=False).split()]

    def visible_titles(self):
        """Titles of all visible windows, for failure reports."""
        titles = []
        for w in self.x(["xdotool", "search", "--onlyvisible", "--name", ""], check=False).split():
            name = self.xdotool("getwindowname", w, check=False).strip()
            if name:
                titles.append(name)
        return titles

    def wait_gone(self, window, timeout=WAIT):
        wait_until(lambda: self.x(["xwininfo", "-id", str(window)], check=False).find(
            "Map State: IsViewable") < 0, f"window {window:#x} to go away", timeout)

    def outer_bounds(self, window):
        """x, y, width, height of the window with its frame, as openbox shows it."""
        frame = window
        while True:
            tree = self.x(["xwininfo", "-children", "-id", str(frame)])
            root = int(re.search(r"Root window id: (0x[0-9a-f]+)", tree).group(1), 16)
            parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1), 16)
            if parent == root:
                break
            frame = parent
        info = self.x(["xwininfo", "-id", str(frame)])
        value = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"),
                value("Width"), value("Height"))

    # --- input

    def activate(self, window):
        """Raises window and gives it the keyboard; polls until openbox agrees it is active."""
        def active():
            self.xdotool("windowactivate", "--sync", str(window), check=False)
            return self.xdotool("getactivewindow", check=False).strip() == str(window)

        wait_until(active, f"window {window:#x} to become active", interval=0.1)
        self._activated_at = time.monotonic()

    def let_flashing_stop(self):
        """Returns once openbox has stopped flashing the frame of the window activated last.

        A window that asks for attention gets a frame that flashes on a timer of 0.6 s; when it
        becomes active, the flashing stops at the timer's next tick, which nothing outside
        openbox can see. A window that asks for attention again before that tick gets a second
        timer, one of the two outlives the window, and openbox crashes on it (see Case.run).
        Whatever lets a window ask for attention right after it was active waits here first."""
        left = self._activated_at + FLASH_TICK_S + 0.1 - time.monotonic()
        if left > 0:
            time.sleep(left)

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", str(window), str(x), str(y), "click", "1")

    def key(self, *keys):
        self.xdotool("key", "--delay", str(TYPE_DELAY_MS), *keys)

    def type(self, text):
        if text:
            self._map_keysyms(text)
            self.xdotool("type", "--delay", str(TYPE_DELAY_MS), "--", text)

    def _map_keysyms(self, text):
        """Gives each character of text beyond ASCII a key of its own in the display's keymap.

        Left to itself, xdotool binds such a character to a spare key just for the keystroke and
        unbinds it right after; a program that reads the keymap a moment later sees another
        character or none. Keys that stay bound make typing them as dependable as typing ASCII.
        """
        missing = [c for c in dict.fromkeys(text) if ord(c) > 0x7E and c not in self._mapped]
        if not missing:
            return
        path = os.path.join(self._config_home, "keymap.xkb")
        self.x(["xkbcomp", "-xkb", self.name, path])
        with open(path) as f:
            keymap = f.read()
        keycodes = keymap[keymap.index("xkb_keycodes"):keymap.index("xkb_types")]
        start = keymap.index("xkb_symbols")
        end = keymap.index("\n};", start)
        used = set(re.findall(r"key\s+<([^>]+)>", keymap[start:end]))
        spare = [name for name, _ in sorted(
            ((name, int(code)) for name, code in re.findall(r"<(I\d+)>\s*=\s*(\d+);", keycodes)),
            key=lambda item: item[1]) if name not in used]
        if len(spare) < len(missing):
            raise AssertionError(f"no spare keys left for {missing}")
        keys = "".join(f"    key <{name}> {{ [ U{ord(c):04X} ] }};\n"
                       for name, c in zip(spare, missing))
        with open(path, "w") as f:
            f.write(keymap[:end + 1] + keys + keymap[end + 1:])
        self.x(["xkbcomp", "-w", "0", path, self.name])
        self._mapped.update(missing)

    # --- clipboard

    def clipboard(self):
        """The clipboard's text, or None while nothing offers text."""
        done = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"],
                              capture_output=True, env=self.env, timeout=WAIT)
        if done.returncode != 0:
            return None
        return done.stdout.decode("utf-8", errors="replace")

    def set_clipboard(self, text):
        """Puts text on the clipboard; the xclip that offers it ends when another owner takes over."""
        if self._clipboard_owner is not None:
            stop(self._clipboard_owner)
        self._clipboard_owner = spawn(
            ["xclip", "-quiet", "-i", "-selection", "clipboard"], env=self.env,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._clipboard_owner.stdin.write(text.encode())
        self._clipboard_owner.stdin.close()
        wait_until(lambda: self.clipboard() == text, "the clipboard to take a marker")

    def copy_from(self, window, *keys, timeout=5.0, activate=True):
        """Presses keys (which should copy something) in window and returns the copied text, or
        None when the clipboard did not change by the deadline."""
        sentinel = f"nothing-copied-{time.monotonic_ns()}"
        self.set_clipboard(sentinel)
        if activate:
            self.activate(window)
        self.key(*keys)

        def copied():
            text = self.clipboard()
            return text if text is not None and text != sentinel else None

        try:
            return wait_until(copied, "a copy to the clipboard", timeout)
        except AssertionError:
            return None

    # --- output

    def state(self):
        """Lines for a failure report: whether the X server and the window manager still run,
        which window is active, and what the window manager last printed."""
        def status(proc):
            code = proc.poll()
            return "running" if code is None else f"exited with {code}"

        report = [f"Xvfb {status(self.xvfb)}, openbox {status(self.wm)}"]
        active = self.xdotool("getactivewindow", check=False).strip()
        name = self.xdotool("getwindowname", active, check=False).strip() if active else ""
        report.append(f"active window: {active or 'none'} {name!r}")
        self._wm_log.flush()
        with open(self._wm_log.name, "rb") as f:
            tail = f.read().decode(errors="replace").splitlines()[-5:]
        if tail:
            report.append("openbox printed: " + " | ".join(tail))
        return report

    def screenshot(self, path, window=None):
        argv = ["import", "-window", "root", path] if window is None else \
            ["import", "-frame", "-window", str(window), path]
        self.x(argv)
        return path


def display():
    """The display this test file shares among its tests, started on first use."""
    global _display
    if _display is None:
        _display = Display(config.artifacts)
    return _display


def close_display():
    """Ends the shared display, if one was started."""
    global _display
    if _display is not None:
        _display.close()
        _display = None
