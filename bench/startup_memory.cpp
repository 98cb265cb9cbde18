// Start-up to the window shown, and resident memory once started, of the chat program as a whole
// process, against the reference window (bench/reference_window.cpp: plain Qt Widgets, the same
// three controls). Both run on the xcb platform in a private X server (Xvfb), in turn, after one
// warm-up each; the figures are medians.
//
// "Shown" is the first drawing on the screen, seen from outside: a damage report on the root
// window, which covers drawing into any window on it. Nothing else draws on this server, so the
// first report after a start is the program's first paint. The clock runs from just before the
// fork to the report's arrival. Resident memory (VmRSS) is read once the process has used no CPU
// for a while after it showed its window.
//
// Usage: bench_startup_memory [PROGRAM REFERENCE]; the defaults are the ones built alongside.

#include "bench/BenchSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace Bench;

namespace {

constexpr int kWarmUps = 1;
constexpr int kRuns = 11;
constexpr auto kShowDeadline = 20s;
// Resident memory is read once the process has used no CPU time for this long.
constexpr auto kSettled = 300ms;
constexpr auto kSettleDeadline = 5s;
constexpr auto kSettlePoll = 20ms;

extern "C" char** environ;

// A process started with the environment plus extra ("NAME=value"); it dies with this process
// and is stopped by its id when it goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra, bool quiet)
    {
        std::vector<std::string> environment = extra;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const std::string& x : extra)
                replaced = replaced || x.rfind(name, 0) == 0;
            if (!replaced)
                environment.push_back(entry);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env;
        for (const std::string& e : environment)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);

        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0)
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (m_pid == 0) {
            (void)prctl(PR_SET_PDEATHSIG, SIGKILL); // best effort: the parent stops it anyway
            if (getppid() != parent)
                _exit(127);
            if (quiet) {
                const int null = open("/dev/null", O_WRONLY);
                if (null >= 0) {
                    (void)dup2(null, 1);
                    (void)dup2(null, 2);
                }
            }
            execve(args[0], args.data(), env.data());
            std::fprintf(stderr, "startup_memory: cannot start %s: %s\n", args[0],
                         std::strerror(errno));
            _exit(127);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }

    bool running()
    {
        int status = 0;
        if (!m_reaped && waitpid(m_pid, &status, WNOHANG) != 0)
            m_reaped = true;
        return !m_reaped;
    }

    void stop()
    {
        if (!running())
            return;
        (void)kill(m_pid, SIGTERM); // it may end by itself meanwhile; the wait reaps it either way
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (running()) {
            if (std::chrono::steady_clock::now() >= end) {
                (void)kill(m_pid, SIGKILL);
                int status = 0;
                (void)waitpid(m_pid, &status, 0);
                m_reaped = true;
                return;
            }
            std::this_thread::sleep_for(10ms); // polling for its end, with a deadline
        }
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// A private X server on a display number of its own choice.
class XServer {
public:
    XServer()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        // The write end must survive exec: it is the one that Xvfb reports its display on.
        const int writeEnd = fcntl(fds[1], F_DUPFD, 3);
        (void)close(fds[1]);
        m_xvfb = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(writeEnd),
                                     "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
            std::vector<std::string>{}, true);
        (void)close(writeEnd);
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (number.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= 0ms || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[16];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        (void)close(fds[0]);
        if (number.find('\n') == std::string::npos)
            throw std::runtime_error("Xvfb did not report a display");
        m_display = ":" + number.substr(0, number.find('\n'));
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return m_display; }

private:
    std::unique_ptr<Child> m_xvfb;
    std::string m_display;
};

// Damage reports for everything drawn on the screen.
class ScreenWatch {
public:
    explicit ScreenWatch(const std::string& display)
        : m_display(XOpenDisplay(display.c_str()))
    {
        if (!m_display)
            throw std::runtime_error("cannot open the display " + display);
        (void)fcntl(ConnectionNumber(m_display), F_SETFD, FD_CLOEXEC); // not for the children
        // A window may go between listing and asking about it; Xlib would end the process.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int errorBase = 0;
        if (!XDamageQueryExtension(m_display, &m_eventBase, &errorBase))
            throw std::runtime_error("the X server has no damage extension");
        m_damage = XDamageCreate(m_display, DefaultRootWindow(m_display), XDamageReportNonEmpty);
    }
    ~ScreenWatch()
    {
        XDamageDestroy(m_display, m_damage);
        XCloseDisplay(m_display);
    }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    // Waits until the screen shows no window (the last program's go with its connection, and the
    // screen is redrawn where they were), then forgets what was drawn so far.
    void reset()
    {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (viewableWindows() > 0) {
            if (std::chrono::steady_clock::now() >= end)
                throw std::runtime_error("a window of the last program stayed on the screen");
            std::this_thread::sleep_for(10ms); // polling the server's window tree, with a deadline
        }
        XDamageSubtract(m_display, m_damage, None, None);
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }

    // Waits until something is drawn or the program ends; the time of the report, or -1.
    std::int64_t waitForDrawing(Child& program, std::chrono::milliseconds deadline)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        pollfd ready{ConnectionNumber(m_display), POLLIN, 0};
        for (;;) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == m_eventBase + XDamageNotify)
                    return wallNs();
            }
            if (std::chrono::steady_clock::now() >= end || !program.running())
                return -1;
            // Short slices only to notice a program that ended without drawing.
            (void)poll(&ready, 1, 50);
        }
    }

    // Whether a mapped top-level window has this title.
    bool showsWindow(const std::string& title) { return viewableWindows(title) > 0; }

private:
    // The top-level windows that are mapped (and have this title, when one is given).
    int viewableWindows(const std::string& title = {})
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return false;
        int viewable = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes)
                || attributes.map_state != IsViewable)
                continue;
            char* name = nullptr;
            if (title.empty()
                || (XFetchName(m_display, children[i], &name) && name && title == name))
                ++viewable;
            if (name)
                XFree(name);
        }
        if (children)
            XFree(children);
        return viewable;
    }

    Display* m_display;
    int m_eventBase = 0;
    Damage m_damage = 0;
};

std::int64_t cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, start after its closing ")".
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    std::int64_t utime = 0;
    std::int64_t stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            return utime + stime;
        }
    }
    return -1;
}

// Waits until the process has used no CPU for kSettled (or the deadline passed).
void settle(pid_t pid)
{
    const auto end = std::chrono::steady_clock::now() + kSettleDeadline;
    std::int64_t last = cpuTicks(pid);
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kSettlePoll); // sampling the process's CPU time
        const std::int64_t now = cpuTicks(pid);
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= kSettled) {
            return;
        }
    }
}

struct Start {
    double shownMs;
    long residentKiB;
};

Start measure(ScreenWatch& screen, const std::string& display, const std::string& program)
{
    screen.reset();
    const std::int64_t start = wallNs();
    Child child({program}, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}, false);
    const std::int64_t shown = screen.waitForDrawing(child, kShowDeadline);
    if (shown < 0)
        throw std::runtime_error(program + " drew nothing on the screen");
    settle(child.pid());
    const long resident = residentKiB(child.pid());
    // Its window, not an error box, must be what it showed.
    if (!screen.showsWindow("Chatting"))
        throw std::runtime_error(program + " did not show the chat window");
    return {(shown - start) / 1e6, resident};
}

} // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 2 ? argv[1] : UDPCHAT_PROGRAM;
    const std::string reference = argc > 2 ? argv[2] : REFERENCE_PROGRAM;
    try {
        XServer server;
        ScreenWatch screen(server.display());
        std::vector<double> oursMs, referenceMs, timeRatios;
        std::vector<double> oursKiB, referenceKiB, memoryRatios;
        for (int i = 0; i < kWarmUps + kRuns; ++i) {
            // Alternating, so that drift in the machine's speed hits both alike.
            const Start o = measure(screen, server.display(), program);
            const Start r = measure(screen, server.display(), reference);
            if (i < kWarmUps)
                continue;
            oursMs.push_back(o.shownMs);
            referenceMs.push_back(r.shownMs);
            timeRatios.push_back(o.shownMs / r.shownMs);
            oursKiB.push_back(static_cast<double>(o.residentKiB));
            referenceKiB.push_back(static_cast<double>(r.residentKiB));
            memoryRatios.push_back(static_cast<double>(o.residentKiB)
                                   / static_cast<double>(r.residentKiB));
            std::printf("startup_memory: run %d: shown after %.1f vs %.1f ms, resident %ld vs %ld "
                        "KiB (chat program vs reference)\n",
                        i - kWarmUps + 1, o.shownMs, r.shownMs, o.residentKiB, r.residentKiB);
        }
        const auto range = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return format("%.1f-%.1f", v.front(), v.back());
        };
        std::printf("startup_memory: %d runs each on %s (xcb): shown after median %.1f ms (%s) vs "
                    "%.1f ms (%s); resident median %.0f vs %.0f KiB\n",
                    kRuns, server.display().c_str(), median(oursMs), range(oursMs).c_str(),
                    median(referenceMs), range(referenceMs).c_str(), median(oursKiB),
                    median(referenceKiB));
        row("Start-up to window shown (process, Xvfb)", format("%.0f ms", median(oursMs)),
            format("%.0f ms (plain Qt window)", median(referenceMs)),
            format("x%.2f", median(timeRatios)), "at most x1.2");
        row("Resident memory after start", format("%.1f MiB", median(oursKiB) / 1024),
            format("%.1f MiB (plain Qt window)", median(referenceKiB) / 1024),
            format("x%.2f", median(memoryRatios)), "at most x1.3");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_memory: %s\n", e.what());
        return 1;
    }
}
