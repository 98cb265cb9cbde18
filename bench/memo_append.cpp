// The cost of one more line in the conversation box when it already holds 1,000 lines and when
// it is full (100,000 short lines: each new line makes the oldest leave), and the process's
// resident memory then. Adding is timed together with the read of the line count, which puts the
// added lines in, on the process's clock, the window's thread's share beside it. Then floods of
// each shape, added as the receive path adds them (64 datagrams per turn of the loop): the longest
// single insert into the box during each, against one frame (16 ms).

#include "bench/BenchSupport.h"

#include "app/Unit1.h"
#include "platform/vcl/application/TApplication.h"
#include "platform/vcl/memo/TMemoTesting.h"

#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>
#include <cstdint>
#include <cstdio>

using namespace Bench;

namespace {

// With its break a line takes 10 characters, so a box of kMaxLineCount lines is at both of its
// bounds at once: the most blocks and nearly the most text.
constexpr std::size_t kLineBytes = 9;
constexpr int kFillBatch = 1000;
constexpr int kTimedBatch = 100;
constexpr int kBatchRepeats = 30;
constexpr int kSingleRepeats = 300;


long nextNumber = 0;

void fillTo(int lines)
{
    TMemoLines* memo = Form1->Memo1->Lines();
    while (memo->Count() < lines) {
        const int batch = std::min(kFillBatch, lines - memo->Count());
        for (int i = 0; i < batch; ++i)
            memo->Add(numberedText(nextNumber++, kLineBytes));
        Application->ProcessMessages();
    }
}

// CPU time of the process, and of the window's thread.
struct Timed {
    double processNs;
    double threadNs;
};

// Medians of lines added, then counted.
struct Cost {
    Timed batch;  // kTimedBatch lines
    Timed single; // one line
};

Timed medianOf(const std::vector<Timed>& runs)
{
    std::vector<double> process;
    std::vector<double> thread;
    for (const Timed& run : runs) {
        process.push_back(run.processNs);
        thread.push_back(run.threadNs);
    }
    return {median(process), median(thread)};
}

Timed timedAdd(int count)
{
    TMemoLines* memo = Form1->Memo1->Lines();
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(numberedText(nextNumber++, kLineBytes));
    const int before = memo->Count();
    const std::int64_t processStart = processCpuNs();
    const std::int64_t threadStart = threadCpuNs();
    for (const std::string& line : lines)
        memo->Add(line);
    const int after = memo->Count();
    const std::int64_t threadEnd = threadCpuNs();
    const std::int64_t processEnd = processCpuNs();
    if (after != std::min(before + count, TMemo::kMaxLineCount))
        throw std::runtime_error(
            format("%d lines added but the count went from %d to %d", count, before, after));
    // Painting and whatever else the additions caused happen here, untimed.
    Application->ProcessMessages();
    return {static_cast<double>(processEnd - processStart),
            static_cast<double>(threadEnd - threadStart)};
}

// Fills the box to lines, notes the resident memory then, and times additions.
Cost costAt(int lines, long& residentAfterFill)
{
    fillTo(lines);
    residentAfterFill = residentKiB();
    std::vector<Timed> batches;
    std::vector<Timed> singles;
    for (int i = 0; i < kBatchRepeats; ++i)
        batches.push_back(timedAdd(kTimedBatch));
    for (int i = 0; i < kSingleRepeats; ++i)
        singles.push_back(timedAdd(1));
    return {medianOf(batches), medianOf(singles)};
}

// A flood: count datagrams of one shape, as the chat window's receive handler adds them.
struct Flood {
    const char* name;
    long count;
    std::string (*datagram)(long number);
};

// The receive path dispatches this many datagrams per turn of the loop.
constexpr int kDatagramsPerTurn = 64;

const Flood kFloods[] = {
    {"2,048-byte datagrams", 20000, [](long n) { return numberedText(n, 2048); }},
    {"datagrams of 2,048 line feeds", 600, [](long) { return std::string(2048, '\n'); }},
    {"16-byte datagrams", 200000, [](long n) { return numberedText(n, 16); }},
    {"datagrams of 16-byte lines", 2000,
     [](long n) {
         std::string lines;
         for (int i = 0; i < 120; ++i)
             lines += numberedText(n * 120 + i, 16) + "\n";
         return lines;
     }},
    {"1-byte datagrams", 300000, [](long) { return std::string("a"); }},
};

struct FloodCost {
    long inserts = 0;
    double longestCpuMs = 0;
    double longestWallMs = 0;
    double medianCpuMs = 0;
};

FloodCost costOf(const Flood& flood)
{
    TMemo& memo = *Form1->Memo1;
    // CPU time of the main thread and wall-clock time of each insert.
    std::vector<std::pair<std::int64_t, std::int64_t>> inserts;
    std::int64_t cpuStart = 0;
    std::int64_t wallStart = 0;
    TMemoTesting::ObserveInserts(memo, {[&] {
                                            cpuStart = threadCpuNs();
                                            wallStart = wallNs();
                                        },
                                        [&](const TMemoTesting::Insert&) {
                                            inserts.emplace_back(threadCpuNs() - cpuStart,
                                                                 wallNs() - wallStart);
                                        }});
    for (long n = 0; n < flood.count;) {
        for (int i = 0; i < kDatagramsPerTurn && n < flood.count; ++i, ++n)
            memo.Lines()->Add(flood.datagram(n));
        Application->ProcessMessages();
    }
    // Whatever still waits goes in now, bounded as ever.
    (void)memo.Lines()->Count(); // only the inserts count here
    TMemoTesting::ObserveInserts(memo, {});

    FloodCost cost;
    cost.inserts = static_cast<long>(inserts.size());
    std::vector<double> cpu;
    for (const auto& [cpuNs, elapsedNs] : inserts) {
        cpu.push_back(static_cast<double>(cpuNs) / 1e6);
        cost.longestCpuMs = std::max(cost.longestCpuMs, cpu.back());
        cost.longestWallMs = std::max(cost.longestWallMs, static_cast<double>(elapsedNs) / 1e6);
    }
    cost.medianCpuMs = cpu.empty() ? 0 : median(cpu);
    return cost;
}

} // namespace

int main(int argc, char** argv)
{
    return runWithQt(argc, argv, [] {
        ChatSession session;
        Application->ProcessMessages();
        const long emptyKiB = residentKiB();

        long smallKiB = 0;
        long fullKiB = 0;
        const Cost small = costAt(1000, smallKiB);
        const Cost large = costAt(TMemo::kMaxLineCount, fullKiB);

        for (const auto& [lines, cost] :
             {std::pair{1000, small}, std::pair{TMemo::kMaxLineCount, large}})
            std::printf(
                "memo_append: from %6d lines held on: %d lines %.0f ns (%.0f ns per line), one "
                "line %.0f ns (median process CPU, added and counted; the window's thread %.0f "
                "and %.0f ns)\n",
                lines, kTimedBatch, cost.batch.processNs, cost.batch.processNs / kTimedBatch,
                cost.single.processNs, cost.batch.threadNs, cost.single.threadNs);
        std::printf(
            "memo_append: resident memory %ld KiB with the empty window, %ld KiB with 1,000 "
            "lines, %ld KiB with %d lines of %zu bytes (+%ld KiB, %.0f bytes per line)\n",
            emptyKiB, smallKiB, fullKiB, TMemo::kMaxLineCount, kLineBytes, fullKiB - emptyKiB,
            (fullKiB - emptyKiB) * 1024.0 / TMemo::kMaxLineCount);

        double longest = 0;
        for (const Flood& flood : kFloods) {
            const FloodCost cost = costOf(flood);
            longest = std::max(longest, cost.longestCpuMs);
            std::printf("memo_append: %ld %s: %ld inserts, longest %.2f ms CPU (%.2f ms wall), "
                        "median %.2f ms CPU; resident memory %ld KiB after\n",
                        flood.count, flood.name, cost.inserts, cost.longestCpuMs,
                        cost.longestWallMs, cost.medianCpuMs, residentKiB());
        }
        summary(
            "memo_append",
            format("one line %.0f ns at 1k vs %.0f ns full (x%.2f), whole process; per line in "
                   "%d-line batches %.0f vs %.0f ns (x%.2f), whole process (goal: within x1.5); "
                   "VmRSS %ld MiB full (+%ld MiB over the empty window); longest insert in any "
                   "flood %.2f ms of the window's thread's CPU (goal: within 16 ms)",
                   small.single.processNs, large.single.processNs,
                   large.single.processNs / small.single.processNs, kTimedBatch,
                   small.batch.processNs / kTimedBatch, large.batch.processNs / kTimedBatch,
                   large.batch.processNs / small.batch.processNs, fullKiB / 1024, (fullKiB - emptyKiB) / 1024,
                   longest));
        return session.shownErrors().empty() ? 0 : 1;
    });
}
