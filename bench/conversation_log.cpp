// What the conversation's log and the column of times cost. A paced stream of 20,000 64-byte
// datagrams a second for 2 s reaches the chat window with the log off and on, and with the times
// shown, in turns (three rounds, medians): the whole process's CPU time per datagram (the log's
// writer thread included, the sender left out) and the longest pause of the window's thread (the
// longest gap between the firings of a 1 ms timer). Last, the peak resident memory while the
// writer is held back (a FIFO in the day's file's place) under 20,000 datagrams of 2,048 bytes,
// beside the same flood with the log off: the records waiting are bounded by 8 MiB.

#include "bench/BenchSupport.h"

#include "app/ConversationLog.h"
#include "app/Unit1.h"

#include <QTimer>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace Bench;

namespace {

constexpr long kRate = 20000; // per second
constexpr long kCount = 40000;
constexpr int kRounds = 3;
// The held-back flood: 40 MiB of records offered, at a pace the window keeps up with, so that
// the sockets layer's queue stays small and what grows is the log's.
constexpr std::size_t kFloodBytes = 2048;
constexpr long kFloodRate = 5000;
constexpr long kFloodCount = 20000;
constexpr auto kQuiet = 300ms;
constexpr auto kDeadline = 30s;

struct Cost {
    double processUs = 0; // CPU per datagram, whole process less the sender
    double threadUs = 0;  // of that, the window's thread
    double longestGapMs = 0;
    long received = 0;
    long sent = 0;
};

// The window takes in a paced stream; returns what it cost.
Cost pacedRun(std::size_t size = 64, long rate = kRate, long count = kCount)
{
    Form1->Memo1->Lines()->Clear();
    ReceiveCounter received;
    std::int64_t last = wallNs();
    std::int64_t longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const std::int64_t now = wallNs();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    const std::int64_t thread = threadCpuNs();
    const std::int64_t process = processCpuNs();
    Cost cost;
    {
        Sender sender(5000, count, rate, size);
        if (!pumpUntilSettled(sender, received, kQuiet, kDeadline))
            throw std::runtime_error("the chat window did not settle before the deadline");
        // The log's writer has its last batch to write: the same wait in every run.
        (void)pumpUntil([] { return false; }, kQuiet);
        cost.received = received.count();
        cost.sent = sender.sent();
        const double n = static_cast<double>(std::max(1L, cost.received));
        cost.processUs = static_cast<double>(processCpuNs() - process - sender.cpuNs()) / 1e3 / n;
        cost.threadUs = static_cast<double>(threadCpuNs() - thread) / 1e3 / n;
    }
    cost.longestGapMs = static_cast<double>(longest) / 1e6;
    return cost;
}

struct Mode {
    const char* name;
    bool log;
    bool times;
};

constexpr Mode kModes[] = {{"log off", false, false},
                           {"log on", true, false},
                           {"times shown", false, true}};

void setMode(const Mode& mode)
{
    Form1->Log()->SetKeeping(mode.log);
    Form1->Memo1->SetShowTimes(mode.times);
}

// Resets the peak resident memory to what is resident now.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

std::string ratio(double ours, double reference)
{
    return format("x%.2f", reference > 0 ? ours / reference : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    // The log goes to a folder of the benchmark's own, not the user's.
    char folder[] = "/tmp/bench-log-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    ::setenv("XDG_DATA_HOME", folder, 1);
    const int status = runWithQt(argc, argv, [&folder] {
        ChatSession session;
        std::vector<Cost> costs[std::size(kModes)];
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t m = 0; m < std::size(kModes); ++m) {
                setMode(kModes[m]);
                costs[m].push_back(pacedRun());
                const Cost& c = costs[m].back();
                std::printf("conversation_log: round %d, %-12s received %ld of %ld; CPU per "
                            "datagram: process %.2f µs, window's thread %.2f µs; longest pause "
                            "%.1f ms\n",
                            round + 1, kModes[m].name, c.received, c.sent, c.processUs,
                            c.threadUs, c.longestGapMs);
            }
        }
        setMode(kModes[0]);
        const auto medianOf = [&](std::size_t m, double Cost::*field) {
            std::vector<double> values;
            for (const Cost& c : costs[m])
                values.push_back(c.*field);
            return median(values);
        };
        const double offUs = medianOf(0, &Cost::processUs);
        const double offGap = medianOf(0, &Cost::longestGapMs);
        const char* goals[] = {"", "at most x1.3", "at most x1.1"};
        for (std::size_t m = 1; m < std::size(kModes); ++m) {
            const double us = medianOf(m, &Cost::processUs);
            row(format("CPU per 64-byte datagram, whole process, paced 20,000/s, %s "
                       "(median of %d)",
                       kModes[m].name, kRounds),
                format("%.2f µs (window's thread %.2f µs)", us, medianOf(m, &Cost::threadUs)),
                format("%.2f µs (log off, times hidden; window's thread %.2f µs)", offUs,
                       medianOf(0, &Cost::threadUs)),
                ratio(us, offUs), goals[m]);
            const double gap = medianOf(m, &Cost::longestGapMs);
            row(format("Longest pause of the window's thread, paced 20,000/s, %s (median of %d)",
                       kModes[m].name, kRounds),
                format("%.1f ms", gap), format("%.1f ms (log off, times hidden)", offGap),
                ratio(gap, offGap), "unchanged");
        }

        // Held back: the same flood with the log off, then on with a FIFO in its file's place.
        const bool peakReset = resetPeak();
        const Cost floodOff = pacedRun(kFloodBytes, kFloodRate, kFloodCount);
        const long peakOff = peakResidentKiB();
        const std::string logs = std::string(folder) + "/udpchat/logs";
        const std::string today =
            logs + '/' + ConversationLog::DayFileName(std::chrono::system_clock::now());
        (void)::unlink(today.c_str()); // the FIFO takes the place of what the rounds wrote
        if (::mkfifo(today.c_str(), 0600) != 0)
            throw std::runtime_error("cannot make a FIFO at " + today);
        Form1->Log()->SetKeeping(true);
        (void)resetPeak();
        const Cost floodHeld = pacedRun(kFloodBytes, kFloodRate, kFloodCount);
        const long peakHeld = peakResidentKiB();
        const bool paused = !Form1->Log()->Problem().empty();
        (void)::unlink(today.c_str());
        Form1->Log()->SetKeeping(false);
        std::printf("conversation_log: flood of %ld x %zu bytes: peak resident %ld KiB with the "
                    "log off, %ld KiB with it held back (%s; %ld taken in)\n",
                    floodOff.sent, kFloodBytes, peakOff, peakHeld,
                    paused ? "paused" : "never paused", floodHeld.received);
        row(format("Peak resident memory, %ld x 2,048-byte datagrams at 5,000/s, log held back "
                   "by a FIFO",
                   floodHeld.sent),
            !peakReset   ? "peak could not be reset"
            : !paused    ? "the log never paused"
                         : format("%.1f MiB (+%.1f MiB)", peakHeld / 1024.0,
                                  (peakHeld - peakOff) / 1024.0),
            format("%.1f MiB (log off)", peakOff / 1024.0), ratio(peakHeld, peakOff),
            "at most +8 MiB of records and their bookkeeping");
        return 0;
    });
    const std::string remove = std::string("rm -rf ") + folder;
    (void)std::system(remove.c_str()); // a folder of its own under /tmp
    return status;
}
