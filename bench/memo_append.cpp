// The cost of one more line in the conversation box when it already holds 1,000 lines and when
// it holds 200,000, and the process's resident memory with 200,000 lines of 64 bytes. Adding
// is timed together with the read of the line count, which puts the added lines in.

#include "bench/BenchSupport.h"

#include "app/Unit1.h"
#include "platform/vcl/TApplication.h"

#include <cstdio>

using namespace Bench;

namespace {

constexpr std::size_t kLineBytes = 64;
constexpr int kFillBatch = 1000;
constexpr int kTimedBatch = 100;
constexpr int kBatchRepeats = 30;
constexpr int kSingleRepeats = 300;

struct Cost {
    double batchNs;  // median of kTimedBatch lines added, then counted
    double singleNs; // median of one line added, then counted
};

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

double timedAdd(int count)
{
    TMemoLines* memo = Form1->Memo1->Lines();
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(numberedText(nextNumber++, kLineBytes));
    const int before = memo->Count();
    const std::int64_t start = threadCpuNs();
    for (const std::string& line : lines)
        memo->Add(line);
    const int after = memo->Count();
    const std::int64_t end = threadCpuNs();
    if (after != before + count)
        throw std::runtime_error(
            format("%d lines added but the count went from %d to %d", count, before, after));
    // Painting and whatever else the additions caused happen here, untimed.
    Application->ProcessMessages();
    return static_cast<double>(end - start);
}

// Fills the box to lines, notes the resident memory then, and times additions.
Cost costAt(int lines, long& residentAfterFill)
{
    fillTo(lines);
    residentAfterFill = residentKiB();
    std::vector<double> batches;
    std::vector<double> singles;
    for (int i = 0; i < kBatchRepeats; ++i)
        batches.push_back(timedAdd(kTimedBatch));
    for (int i = 0; i < kSingleRepeats; ++i)
        singles.push_back(timedAdd(1));
    return {median(batches), median(singles)};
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
        const Cost large = costAt(200000, fullKiB);

        for (const auto& [lines, cost] : {std::pair{1000, small}, std::pair{200000, large}})
            std::printf(
                "memo_append: from %6d lines held on: %d lines %.0f ns (%.0f ns per line), one "
                "line %.0f ns (median CPU, added and counted)\n",
                lines, kTimedBatch, cost.batchNs, cost.batchNs / kTimedBatch, cost.singleNs);
        std::printf(
            "memo_append: resident memory %ld KiB with the empty window, %ld KiB with 1,000 "
            "lines, %ld KiB with 200,000 lines of %zu bytes (+%ld KiB, %.0f bytes per line)\n",
            emptyKiB, smallKiB, fullKiB, kLineBytes, fullKiB - emptyKiB,
            (fullKiB - emptyKiB) * 1024.0 / 200000);
        summary(
            "memo_append",
            format("one line %.0f ns at 1k vs %.0f ns at 200k (x%.2f); per line in %d-line batches "
                   "%.0f vs %.0f ns (x%.2f) (goal: within x1.5); VmRSS %ld MiB with 200k lines "
                   "(+%ld MiB over the empty window)",
                   small.singleNs, large.singleNs, large.singleNs / small.singleNs, kTimedBatch,
                   small.batchNs / kTimedBatch, large.batchNs / kTimedBatch,
                   large.batchNs / small.batchNs, fullKiB / 1024, (fullKiB - emptyKiB) / 1024));
        return session.shownErrors().empty() ? 0 : 1;
    });
}
