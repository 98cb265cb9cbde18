// Datagrams taken in by the chat window under load from a sender thread, beside a plain recvfrom
// loop with the same receive buffer in the same run: bursts of 1,000, 10,000 and 200,000
// datagrams of 10 and 64 bytes as fast as the sender can go, and paced streams of 20,000 and
// 50,000 a second, with the main thread's CPU time per datagram. Last, a flood of 2,048-byte
// datagrams until the chat window's read-ahead queue is full, and the peak resident memory then.
//
// Run as root, the endpoint forces a 16 MiB buffer; run as an ordinary user, it gets what
// net.core.rmem_max allows (scripts/run-benchmarks runs it both ways, the second with Debian's
// stock limit). Each row names the account and the buffer.

#include "bench/BenchSupport.h"

#include "app/Unit1.h"

#include "platform/winsock/WinsockTesting.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace Bench;

namespace {

constexpr std::size_t kMessageBytes = 64;
constexpr long kBurstCounts[] = {1000, 10000, 200000};
// Single bursts land on either side of the loop by a few percent: these are summed, taken in
// turns with the loop's.
constexpr long kSummedBurst = 10000;
constexpr int kSummedBursts = 5;
constexpr std::size_t kBurstSizes[] = {10, 64};
constexpr long kPacedRates[] = {20000, 50000}; // per second
constexpr auto kPacedFor = 2s;
constexpr std::size_t kFullQueueBytes = 2048;
constexpr auto kFullQueueDeadline = 20s;
// After the sender is done, a receiver that has seen nothing new for this long has all it gets.
constexpr auto kQuiet = 300ms;
constexpr auto kDeadline = 20s;

// The reading thread's name, as the sockets layer gives it.
constexpr const char* kReadingThread = "read-ahead";

struct Outcome {
    long sent = 0;
    long received = 0;
    double sendSeconds = 0;
    // From the first send until settled: the thread that receives (the window's, or the loop's),
    // the reading thread, and the whole process less the sender.
    double threadCpuSeconds = 0;
    double readerCpuSeconds = 0;
    double processCpuSeconds = 0;
    double receiverSeconds = 0;
    long lost() const { return sent - received; }
    double perDatagramUs(double seconds) const
    {
        return received > 0 ? seconds * 1e6 / received : 0;
    }
    double threadUs() const { return perDatagramUs(threadCpuSeconds); }
    double readerUs() const { return perDatagramUs(readerCpuSeconds); }
    double processUs() const { return perDatagramUs(processCpuSeconds); }
};

// CPU clocks read together at the start of a run.
struct CpuMark {
    std::int64_t thread = threadCpuNs();
    std::int64_t reader = namedThreadsCpuNs(kReadingThread);
    std::int64_t process = processCpuNs();
    std::int64_t wall = wallNs();
};

// What the run since mark cost; the sender, done by now, is taken out of the process's time.
void finish(Outcome& outcome, const CpuMark& mark, const Sender& sender)
{
    outcome.sent = sender.sent();
    outcome.sendSeconds = sender.seconds();
    outcome.threadCpuSeconds = (threadCpuNs() - mark.thread) / 1e9;
    outcome.readerCpuSeconds = (namedThreadsCpuNs(kReadingThread) - mark.reader) / 1e9;
    outcome.processCpuSeconds = (processCpuNs() - mark.process - sender.cpuNs()) / 1e9;
    outcome.receiverSeconds = (wallNs() - mark.wall) / 1e9;
}

Outcome chatWindowUnder(long count, long rate, std::size_t size = kMessageBytes,
                        bool ipv6 = false)
{
    Form1->Memo1->Lines()->Clear();
    ReceiveCounter received;
    Outcome outcome{};
    const CpuMark mark;
    {
        Sender sender(5000, count, rate, size, ipv6);
        if (!pumpUntilSettled(sender, received, kQuiet, kDeadline))
            throw std::runtime_error("the chat window did not settle before the deadline");
        outcome.received = received.count();
        finish(outcome, mark, sender);
    }
    const int lines = Form1->Memo1->Lines()->Count();
    // The box keeps only its newest lines within its bound, so it may show fewer than arrived.
    if (lines > outcome.received || (outcome.received > 0 && lines == 0))
        throw std::runtime_error(
            format("%ld datagrams handled but %d lines shown", outcome.received, lines));
    return outcome;
}

Outcome plainLoopUnder(long count, long rate, int receiveBuffer, std::size_t size = kMessageBytes,
                       bool ipv6 = false)
{
    PlainSocket target(ipv6);
    if (receiveBuffer > 0)
        (void)target.setReceiveBuffer(receiveBuffer / 2); // the kernel reports twice the size
    const CpuMark mark;
    Sender sender(target.port(), count, rate, size, ipv6);
    Outcome outcome{};
    char buffer[2048];
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        // A short timeout only to notice that the sender is done and the socket quiet.
        const long n = target.receive(
            buffer, sizeof buffer, std::chrono::duration_cast<std::chrono::milliseconds>(kQuiet));
        if (n >= 0) {
            ++outcome.received;
            continue;
        }
        if (sender.done())
            break;
        if (std::chrono::steady_clock::now() >= end)
            throw std::runtime_error("the sender did not finish before the deadline");
    }
    finish(outcome, mark, sender);
    return outcome;
}

std::string ratio(double ours, double reference)
{
    return format("x%.2f", reference > 0 ? ours / reference : 0.0);
}

void report(const std::string& load, const char* receiver, const Outcome& o)
{
    std::printf("receive_loss: %-32s %-26s sent %6ld in %.2f s, received %6ld, lost %6ld; in %.2f "
                "s, CPU per datagram: process %.2f µs, receiving thread %.2f µs, reading thread "
                "%.2f µs\n",
                load.c_str(), receiver, o.sent, o.sendSeconds, o.received, o.lost(),
                o.receiverSeconds, o.processUs(), o.threadUs(), o.readerUs());
}

long systemReceiveLimit()
{
    std::ifstream limit("/proc/sys/net/core/rmem_max");
    long value = -1;
    limit >> value;
    return value;
}

// Floods the chat window with 2,048-byte datagrams until its read-ahead queue is full (or the
// deadline passes); returns whether it filled, with the peak resident memory afterwards.
std::pair<bool, long> fullQueuePeak()
{
    const Winsock::SOCKET socket = Form1->NMUDP1->Socket();
    ReceiveCounter received;
    bool full = false;
    {
        Sender sender(5000, -1, 0, kFullQueueBytes);
        full = pumpUntil([&] { return Winsock::Testing::ReadAheadOf(socket).paused; },
                         kFullQueueDeadline);
        sender.stop();
    }
    const long peak = peakResidentKiB();
    // Takes in what waits, so the window is quiet again.
    long seen = -1;
    while (received.count() != seen) {
        seen = received.count();
        (void)pumpUntil([] { return false; }, kQuiet);
    }
    return {full, peak};
}

} // namespace

int main(int argc, char** argv)
{
    return runWithQt(argc, argv, [] {
        ChatSession session;
        const int buffer = endpointReceiveBuffer();
        const std::string who = ::geteuid() == 0
                                    ? format("as root, %d-byte buffer", buffer)
                                    : format("as an ordinary user (rmem_max %ld), %d-byte buffer",
                                             systemReceiveLimit(), buffer);
        const char* loop = "plain loop, same buffer:";
        std::printf("receive_loss: %s\n", who.c_str());

        for (const long rate : kPacedRates) {
            const long count =
                rate * std::chrono::duration_cast<std::chrono::seconds>(kPacedFor).count();
            const std::string load =
                format("paced %ld/s for %lld s:", rate, static_cast<long long>(kPacedFor.count()));
            const Outcome ours = chatWindowUnder(count, rate);
            report(load, "chat window:", ours);
            const Outcome plain = plainLoopUnder(count, rate, buffer);
            report(load, loop, plain);
            row(format("Datagrams lost, paced %ld/s for 2 s, %s", rate, who.c_str()),
                format("%ld of %ld", ours.lost(), ours.sent),
                format("%ld (plain recvfrom loop, same buffer)", plain.lost()), "", "none");
            row(format("CPU per 64-byte datagram, whole process, paced %ld/s, %s", rate,
                       who.c_str()),
                format("%.2f µs (window's thread %.2f µs, reading thread %.2f µs)",
                       ours.processUs(), ours.threadUs(), ours.readerUs()),
                format("%.2f µs (plain recvfrom loop, whole process; its thread %.2f µs)",
                       plain.processUs(), plain.threadUs()),
                ratio(ours.processUs(), plain.processUs()), "at most x3");
            row(format("Reading thread's CPU per 64-byte datagram, paced %ld/s, %s", rate,
                       who.c_str()),
                format("%.2f µs", ours.readerUs()),
                format("%.2f µs (plain recvfrom loop, whole process)", plain.processUs()),
                ratio(ours.readerUs(), plain.processUs()), "at most x1.5");

            // The same pace over IPv6, from ::1 to the endpoint's IPv6 socket, beside a plain
            // IPv6 loop, right after the IPv4 pair.
            const Outcome ours6 = chatWindowUnder(count, rate, kMessageBytes, true);
            report(load, "chat window over IPv6:", ours6);
            const Outcome plain6 = plainLoopUnder(count, rate, buffer, kMessageBytes, true);
            report(load, "plain IPv6 loop, same buffer:", plain6);
            row(format("CPU per 64-byte datagram over IPv6, whole process, paced %ld/s, %s", rate,
                       who.c_str()),
                format("%.2f µs (lost %ld of %ld)", ours6.processUs(), ours6.lost(), ours6.sent),
                format("%.2f µs (plain IPv6 recvfrom loop, whole process)", plain6.processUs()),
                ratio(ours6.processUs(), plain6.processUs()), "at most x3");
            row(format("IPv6 ratio beside the IPv4 ratio, paced %ld/s", rate),
                ratio(ours6.processUs(), plain6.processUs()),
                ratio(ours.processUs(), plain.processUs()) + " (IPv4)",
                format("x%.2f", (ours6.processUs() / plain6.processUs())
                                    / (ours.processUs() / plain.processUs())),
                "at most x1.1");
        }

        for (const long count : kBurstCounts) {
            for (const std::size_t size : kBurstSizes) {
                const std::string load = format("burst of %ld x %zu bytes:", count, size);
                const Outcome ours = chatWindowUnder(count, 0, size);
                report(load, "chat window:", ours);
                const Outcome plain = plainLoopUnder(count, 0, buffer, size);
                report(load, loop, plain);
                row(format("Datagrams taken in, burst of %ld x %zu bytes, %s", count, size,
                           who.c_str()),
                    format("%ld of %ld (whole process %.2f µs each)", ours.received, ours.sent,
                           ours.processUs()),
                    format("%ld (plain recvfrom loop, same buffer; %.2f µs each)", plain.received,
                           plain.processUs()),
                    ratio(ours.received, plain.received), "x1.00 wanted, the sum below holds");
            }
        }

        Outcome ours{};
        Outcome plain{};
        for (int i = 0; i < kSummedBursts; ++i) {
            ours.received += chatWindowUnder(kSummedBurst, 0).received;
            ours.sent += kSummedBurst;
            plain.received += plainLoopUnder(kSummedBurst, 0, buffer).received;
        }
        std::printf(
            "receive_loss: %d bursts of %ld x %zu bytes: chat window took in %ld, plain loop "
            "%ld\n",
            kSummedBursts, kSummedBurst, kMessageBytes, ours.received, plain.received);
        row(format("Datagrams taken in, %d bursts of %ld x %zu bytes summed, %s", kSummedBursts,
                   kSummedBurst, kMessageBytes, who.c_str()),
            format("%ld of %ld", ours.received, ours.sent),
            format("%ld (plain recvfrom loop, same buffer)", plain.received),
            ratio(ours.received, plain.received), "at least x0.90");

        const auto [full, peak] = fullQueuePeak();
        std::printf("receive_loss: flood of %zu-byte datagrams: read-ahead queue %s, peak "
                    "resident memory %ld KiB\n",
                    kFullQueueBytes, full ? "full" : "never full", peak);
        row(format("Peak resident memory, read-ahead queue full of 2,048-byte datagrams, %s",
                   who.c_str()),
            full ? format("%.0f MiB", peak / 1024.0) : "the queue never filled", "", "",
            "at most 256 MiB");
        return session.shownErrors().empty() ? 0 : 1;
    });
}
