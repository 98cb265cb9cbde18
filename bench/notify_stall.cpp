// Notification stall: the longest pause of the chat window's loop while lines arrive steadily
// and the window is not the active one, so that every line goes towards a desktop notification.
// Measured with notifications off (the reference), with no notification service on the bus, with
// dunst answering, and with dunst stopped (SIGSTOP), so that every call waits for its timeout.
// The bus is a dbus-daemon of our own that starts no services; dunst shows on an Xvfb of its
// own. A timer that should fire every kTick records the longest gap between two of its firings:
// input waits at most that long. Nothing here judges the figures.

#include "bench/BenchSupport.h"

#include "app/Unit1.h"
#include "platform/desktop/Notifications.h"
#include "platform/vcl/application/TApplication.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

extern char** environ;

using namespace Bench;

namespace {

constexpr auto kTick = 5ms;
constexpr long kLines = 3000;
// One line per this, from a thread of its own: 1,000 lines a second.
constexpr auto kLineInterval = 1ms;
constexpr auto kRunDeadline = 60s;
constexpr auto kStartDeadline = 10s;
constexpr std::uint16_t kPort = 5000;

const char* const kBusConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>\n"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";

// A program this benchmark starts and ends by its id.
class Child {
public:
    Child(std::vector<std::string> argv, const std::vector<int>& keepOpen = {})
    {
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Their chatter would hide the figures.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (keepOpen.empty())
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int error = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            throw std::runtime_error(argv[0] + ": " + std::strerror(error));
    }
    ~Child()
    {
        (void)::kill(m_pid, SIGCONT); // a stopped one would not hear SIGTERM
        (void)::kill(m_pid, SIGTERM);
        int status = 0;
        (void)::waitpid(m_pid, &status, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void signal(int number) const { (void)::kill(m_pid, number); }

private:
    pid_t m_pid = -1;
};

bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms); // start-up of another program, outside any figure
    }
    return true;
}

struct Stall {
    double longestMs = 0;
    long received = 0;
};

// The longest gap between ticks while kLines lines arrive, one every kLineInterval.
Stall measure(PlainSocket& peer)
{
    ReceiveCounter counter;
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        const std::string line = numberedText(0, 32);
        auto next = std::chrono::steady_clock::now();
        for (long n = 0; n < kLines; ++n) {
            (void)peer.sendTo(kPort, line.data(), line.size()); // a lost line shows in the count
            next += kLineInterval;
            std::this_thread::sleep_until(next); // the peer's pace, not a synchronisation
        }
        sent = true;
    });
    std::int64_t last = 0;
    std::int64_t longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const std::int64_t now = wallNs();
        if (last != 0)
            longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(kTick);
    const bool done = pumpUntil([&] { return sent && counter.count() >= kLines; }, kRunDeadline);
    // Lines the kernel dropped never come: end once the sender is through and the box is quiet.
    if (!done)
        std::printf("notify_stall: %ld of %ld lines arrived\n", counter.count(), kLines);
    sender.join();
    return {static_cast<double>(longest) / 1e6, counter.count()};
}

} // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/udpchat-bench-notify-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("notify_stall: mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    const std::string socket = dir + "/bus";
    {
        std::ofstream config(dir + "/bus.conf");
        config << format(kBusConfig, socket.c_str());
    }
    Child bus({"dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork", "--nopidfile"});
    struct stat info {};
    if (!waitFor([&] { return ::stat(socket.c_str(), &info) == 0; })) {
        std::fprintf(stderr, "notify_stall: the bus did not start\n");
        return 1;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    // The saved choice lives in this run's folder, not in the user's configuration.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

    const int status = runWithQt(argc, argv, [&] {
        ChatSession session(true);
        QWidget elsewhere;
        elsewhere.show();
        QApplication::setActiveWindow(&elsewhere);
        PlainSocket peer;

        struct Result {
            const char* state;
            Stall stall;
        };
        std::vector<Result> results;
        Application->Notifications().SetEnabled(false);
        results.push_back({"notifications off", measure(peer)});
        Application->Notifications().SetEnabled(true);
        results.push_back({"no notification service", measure(peer)});

        int pipe[2];
        if (::pipe(pipe) != 0)
            throw std::runtime_error("pipe");
        Child xvfb({"Xvfb", "-displayfd", std::to_string(pipe[1]), "-nolisten", "tcp"}, {pipe[1]});
        (void)::close(pipe[1]);
        char number[16] = {};
        pollfd ready{pipe[0], POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1 || ::read(pipe[0], number, sizeof number - 1) <= 0)
            throw std::runtime_error("Xvfb did not start");
        (void)::close(pipe[0]);
        setenv("DISPLAY", (":" + std::string(number, std::strcspn(number, "\n"))).c_str(), 1);
        Child dunst({"dunst"});
        if (!waitFor([] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                    QStringLiteral("org.freedesktop.Notifications"));
            }))
            throw std::runtime_error("dunst did not take the notification service");
        results.push_back({"dunst answering", measure(peer)});
        dunst.signal(SIGSTOP);
        results.push_back({"dunst stopped", measure(peer)});

        const double reference = results.front().stall.longestMs;
        for (const Result& result : results) {
            std::printf("notify_stall: %s: longest pause of the loop %.1f ms, %ld of %ld lines\n",
                        result.state, result.stall.longestMs, result.stall.received, kLines);
            if (&result == &results.front())
                continue;
            row(format("Longest pause of the loop, 1,000 lines/s while elsewhere: %s",
                       result.state),
                format("%.1f ms", result.stall.longestMs),
                format("%.1f ms (notifications off)", reference),
                format("x%.2f", result.stall.longestMs / reference), "at most 100 ms");
        }
        return session.shownErrors().empty() ? 0 : 1;
    });
    std::error_code ignored; // a folder left in /tmp is no reason to fail the run
    std::filesystem::remove_all(dir, ignored);
    return status;
}
