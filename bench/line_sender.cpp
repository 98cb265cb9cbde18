// What a received line's sender and time cost, against the chat window as it was before its
// lines kept them (the handler that added the text alone), measured in the same run:
//   - CPU per received 64-byte datagram, for the whole process (every thread: the endpoint's
//     reading ahead too), in alternating rounds of the two handlers; and, for the handler of
//     today only, datagrams that are not UTF-8 and are read in Windows-1252;
//   - a full box, 50,000 lines, in heap in use and resident memory, filled with lines that keep
//     their sender and with lines that do not.

#include "bench/BenchSupport.h"

#include "app/Unit1.h"
#include "platform/vcl/components/SysUtils.h"
#include "platform/vcl/application/TApplication.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

using namespace Bench;

namespace {

constexpr std::size_t kMessageBytes = 64;
constexpr std::size_t kBatch = 64;
constexpr long kRoundDatagrams = 8192;
constexpr int kRounds = 5;
constexpr auto kBatchDeadline = 10s;
// With its break a line takes 10 characters, so 50,000 of them fill the box in lines.
constexpr std::size_t kShortLineBytes = 9;
constexpr int kFillBatch = 1000;

std::int64_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// The receive handler as it was before lines kept their sender and time.
void handlerBefore(TComponent*, int, const std::string&, int)
{
    char buffer[NMUDP::ReceiveBufferSize + 1] = {};
    int length = 0;
    Form1->NMUDP1->FetchReceivedData(std::span<char>(buffer, NMUDP::ReceiveBufferSize), length);
    const std::string line = StrPas(buffer, sizeof buffer);
    Form1->Memo1->Lines()->Add(line);
    Form1->Alert(line);
}

// A 64-byte text that is not UTF-8: Windows-1252 umlauts after the number.
std::string legacyText(long number)
{
    std::string text = numberedText(number, kMessageBytes);
    for (std::size_t i = 12; i < text.size(); i += 4)
        text[i] = static_cast<char>(0xFC);
    return text;
}

// Process CPU per datagram of one round through the handler bound now.
double roundCost(PlainSocket& peer, bool legacy)
{
    Form1->Memo1->Lines()->Clear();
    ReceiveCounter received;
    long number = 0;
    BatchCpu cpu;
    for (long target = 0; target < kRoundDatagrams;) {
        target += static_cast<long>(kBatch);
        bool arrived = false;
        measureBatch(
            cpu,
            [&] {
                for (std::size_t i = 0; i < kBatch; ++i, ++number) {
                    const std::string message =
                        legacy ? legacyText(number) : numberedText(number, kMessageBytes);
                    if (!peer.sendTo(5000, message.data(), message.size()))
                        throw std::runtime_error("a peer send failed");
                }
            },
            [&] {
                arrived = pumpUntil([&] { return received.count() >= target; }, kBatchDeadline);
                // Puts the lines in: part of the cost.
                static_cast<void>(Form1->Memo1->Lines()->Count());
            });
        if (!arrived)
            throw std::runtime_error("datagrams missing");
    }
    return static_cast<double>(cpu.processNs) / static_cast<double>(kRoundDatagrams);
}

struct Fill {
    std::int64_t heapBytes;
    long residentKiB;
};

// The growth of heap and resident memory from an empty box to a full one.
Fill fillBox(bool withSender)
{
    TMemoLines* memo = Form1->Memo1->Lines();
    memo->Clear();
    Application->ProcessMessages();
    const std::int64_t heapBefore = heapInUse();
    const long residentBefore = residentKiB();
    const TLineSender sender{"192.168.100.200", 5000, std::chrono::system_clock::now()};
    long number = 0;
    while (memo->Count() < TMemo::kMaxLineCount) {
        for (int i = 0; i < kFillBatch; ++i) {
            const std::string line = numberedText(number++, kShortLineBytes);
            if (withSender)
                memo->Add(line, sender);
            else
                memo->Add(line);
        }
        Application->ProcessMessages();
    }
    return {heapInUse() - heapBefore, residentKiB() - residentBefore};
}

} // namespace

int main(int argc, char** argv)
{
    return runWithQt(argc, argv, [] {
        ChatSession session;
        PlainSocket peer;
        const TOnReceive now = Form1->NMUDP1->OnDataReceived();

        std::vector<double> before, after;
        for (int round = 0; round < kRounds; ++round) {
            Form1->NMUDP1->SetOnDataReceived(handlerBefore);
            before.push_back(roundCost(peer, false));
            Form1->NMUDP1->SetOnDataReceived(now);
            after.push_back(roundCost(peer, false));
        }
        std::vector<double> legacy;
        for (int round = 0; round < kRounds; ++round)
            legacy.push_back(roundCost(peer, true));
        const double ours = median(after), reference = median(before);
        std::printf("line_sender: process CPU per %zu-byte datagram, median of %d rounds of %ld: "
                    "%.0f ns with sender and time, %.0f ns text alone, %.0f ns read in "
                    "Windows-1252\n",
                    kMessageBytes, kRounds, kRoundDatagrams, ours, reference, median(legacy));
        row(format("Process CPU per received %zu-byte datagram, with sender and time kept",
                   kMessageBytes),
            format("%.2f µs (not UTF-8, read in Windows-1252: %.2f µs)", ours / 1000,
                   median(legacy) / 1000),
            format("%.2f µs (text alone, as before)", reference / 1000),
            format("x%.2f", ours / reference), "at most x1.10");

        const Fill plain = fillBox(false);
        const Fill kept = fillBox(true);
        std::printf("line_sender: a full box of %d lines: heap +%.2f MiB with senders, +%.2f MiB "
                    "without; resident +%ld KiB and +%ld KiB\n",
                    TMemo::kMaxLineCount, kept.heapBytes / 1048576.0, plain.heapBytes / 1048576.0,
                    kept.residentKiB, plain.residentKiB);
        row(format("Heap of a full box (%d lines), with senders and times kept",
                   TMemo::kMaxLineCount),
            format("%.2f MiB", kept.heapBytes / 1048576.0),
            format("%.2f MiB (text alone)", plain.heapBytes / 1048576.0),
            format("+%.2f MiB", (kept.heapBytes - plain.heapBytes) / 1048576.0), "at most +4 MiB");
        return session.shownErrors().empty() ? 0 : 1;
    });
}
