// Whole-process CPU time per received 64-byte datagram, from the socket to a line in the
// conversation box (the window's thread and the reading thread), next to a plain recvfrom loop
// on a plain socket for the same traffic. A peer sends a batch that fits the receive buffer,
// then the receiver takes it all in, timed; the sends themselves are not counted. A third
// figure, the endpoint with a handler that only fetches the datagram, splits the cost between
// the receive path and the box. The same again over IPv6 (from ::1 to the endpoint's IPv6 socket,
// beside a plain IPv6 loop), in turns with IPv4 in the same run: the IPv6 ratio beside the IPv4
// one.

#include "bench/BenchSupport.h"

#include "app/Unit1.h"

#include <QPlainTextEdit>
#include <QTextDocument>

#include <sys/socket.h>

#include <cstdio>

using namespace Bench;

namespace {

constexpr std::size_t kMessageBytes = 64;
constexpr auto kBatchDeadline = 10s;

struct Run {
    std::size_t batch;
    long total;
};

// Batch sizes to try and how many datagrams in all for each: one at a time as in a chat, then
// ever larger floods.
constexpr Run kRuns[] = {{1, 2000}, {16, 8000}, {256, 20480}, {1024, 20480}};

// How many datagrams a socket with this receive buffer holds before the kernel drops.
long capacityFor(int endpointBuffer, const std::string& message)
{
    PlainSocket sender;
    PlainSocket target;
    (void)target.setReceiveBuffer(endpointBuffer / 2); // the kernel reports twice the size
    for (int i = 0; i < 50000; ++i) {
        if (!sender.sendTo(target.port(), message.data(), message.size()))
            break;
    }
    long held = 0;
    char buffer[2048];
    while (::recv(target.fd(), buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
        ++held;
    return held;
}

void sendBatch(PlainSocket& sender, std::uint16_t port, std::size_t count, long& number)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::string message = numberedText(number++, kMessageBytes);
        if (!sender.sendTo(port, message.data(), message.size()))
            throw std::runtime_error("a peer send failed");
    }
}

struct ChatWindowCost {
    double processNs;     // CPU time per datagram, the whole process less the sending
    double threadNs;      // of that, the window's thread
    double editsPerBatch; // how many edits of the box's document one batch took
};

// CPU time per datagram of the chat window taking run.total datagrams in.
ChatWindowCost chatWindowCost(const Run& run, PlainSocket& peer)
{
    Form1->Memo1->Lines()->Clear();
    ReceiveCounter received;
    long edits = 0;
    const QMetaObject::Connection counting = QObject::connect(
        Form1->Memo1->Widget()->document(), &QTextDocument::contentsChange, [&edits] { ++edits; });
    long number = 0;
    BatchCpu cpu;
    for (long target = 0; target < run.total;) {
        target += static_cast<long>(run.batch);
        bool arrived = false;
        int lines = 0;
        measureBatch(
            cpu, [&] { sendBatch(peer, 5000, run.batch, number); },
            [&] {
                arrived = pumpUntil([&] { return received.count() >= target; }, kBatchDeadline);
                // Reading the box puts in whatever the loop has not put in yet: part of the cost.
                lines = Form1->Memo1->Lines()->Count();
            });
        // The box keeps only its newest lines within its bound: the last one must be the last
        // datagram, and there can be no more lines than datagrams.
        const bool last =
            lines > 0
            && Form1->Memo1->Lines()->Strings(lines - 1) == numberedText(number - 1, kMessageBytes);
        if (!arrived || !last || lines > target)
            throw std::runtime_error(format("batch of %zu: %ld of %ld datagrams arrived, %d lines",
                                            run.batch, received.count(), target, lines));
    }
    QObject::disconnect(counting);
    return {static_cast<double>(cpu.processNs) / static_cast<double>(run.total),
            static_cast<double>(cpu.threadNs) / static_cast<double>(run.total),
            static_cast<double>(edits) * static_cast<double>(run.batch)
                / static_cast<double>(run.total)};
}

// The same through the endpoint alone: the handler fetches the datagram and nothing more.
double endpointCost(const Run& run, PlainSocket& peer)
{
    const TOnReceive bound = Form1->NMUDP1->OnDataReceived();
    long received = 0;
    Form1->NMUDP1->SetOnDataReceived([&received](TComponent*, int, const std::string&, int) {
        char buffer[NMUDP::ReceiveBufferSize];
        int length = 0;
        Form1->NMUDP1->FetchReceivedData(buffer, length);
        if (length == static_cast<int>(kMessageBytes))
            ++received;
    });
    long number = 0;
    BatchCpu cpu;
    bool arrived = true;
    for (long target = 0; arrived && target < run.total;) {
        target += static_cast<long>(run.batch);
        measureBatch(
            cpu, [&] { sendBatch(peer, 5000, run.batch, number); },
            [&] { arrived = pumpUntil([&] { return received >= target; }, kBatchDeadline); });
    }
    Form1->NMUDP1->SetOnDataReceived(bound);
    if (!arrived)
        throw std::runtime_error(
            format("endpoint only, batch of %zu: datagrams missing", run.batch));
    return static_cast<double>(cpu.processNs) / static_cast<double>(run.total);
}

double plainCost(const Run& run, PlainSocket& peer, PlainSocket& target)
{
    long number = 0;
    std::int64_t cpu = 0;
    char buffer[NMUDP::ReceiveBufferSize];
    for (long done = 0; done < run.total; done += static_cast<long>(run.batch)) {
        sendBatch(peer, target.port(), run.batch, number);
        const std::int64_t start = threadCpuNs();
        for (std::size_t i = 0; i < run.batch; ++i) {
            // The batch is already queued, so this never waits.
            if (::recvfrom(target.fd(), buffer, sizeof buffer, 0, nullptr, nullptr)
                != static_cast<ssize_t>(kMessageBytes))
                throw std::runtime_error("plain recvfrom failed");
        }
        cpu += threadCpuNs() - start;
    }
    return static_cast<double>(cpu) / static_cast<double>(run.total);
}

} // namespace

int main(int argc, char** argv)
{
    return runWithQt(argc, argv, [] {
        ChatSession session;
        PlainSocket peer;
        PlainSocket target;
        const int endpointBuffer = endpointReceiveBuffer();
        const int targetBuffer = target.setReceiveBuffer(endpointBuffer / 2);
        const long capacity = capacityFor(endpointBuffer, numberedText(0, kMessageBytes));
        std::printf(
            "receive_cost: receive buffers %d (endpoint) and %d (plain) bytes; %ld datagrams "
            "of %zu bytes fit\n",
            endpointBuffer, targetBuffer, capacity, kMessageBytes);
        std::printf("receive_cost: the chat window is %s\n", showWindow() ? "shown" : "hidden");

        PlainSocket peer6(true);
        PlainSocket target6(true);
        (void)target6.setReceiveBuffer(endpointBuffer / 2);
        for (const Run& run : kRuns) {
            if (static_cast<long>(run.batch) > capacity) {
                std::printf("receive_cost: batch of %zu skipped: it does not fit\n", run.batch);
                continue;
            }
            double ratios[2] = {};
            for (const bool ipv6 : {false, true}) {
                PlainSocket& from = ipv6 ? peer6 : peer;
                const char* family = ipv6 ? "IPv6" : "IPv4";
                const ChatWindowCost window = chatWindowCost(run, from);
                const double ours = window.processNs;
                const double endpoint = endpointCost(run, from);
                const double plain = plainCost(run, from, ipv6 ? target6 : target);
                ratios[ipv6] = ours / plain;
                std::printf(
                    "receive_cost: %s batch %5zu x %ld: chat window %7.0f ns (its window's thread "
                    "%7.0f ns), endpoint only %6.0f ns, plain recvfrom %5.0f ns CPU per datagram; "
                    "ratio %.2f; %.1f edits of the box per batch\n",
                    family, run.batch, run.total / static_cast<long>(run.batch), ours,
                    window.threadNs, endpoint, plain, ours / plain, window.editsPerBatch);
                row(format("Whole-process CPU per received %zu-byte datagram over %s, batches "
                           "of %zu",
                           kMessageBytes, family, run.batch),
                    format("%.2f µs (window's thread %.2f µs; endpoint alone %.2f µs)",
                           ours / 1000, window.threadNs / 1000, endpoint / 1000),
                    format("%.2f µs (plain %s recvfrom loop, one thread: its whole process)",
                           plain / 1000, family),
                    format("x%.2f", ours / plain), "at most x3");
            }
            row(format("IPv6 ratio beside the IPv4 ratio, batches of %zu", run.batch),
                format("x%.2f", ratios[1]), format("x%.2f (IPv4)", ratios[0]),
                format("x%.2f", ratios[1] / ratios[0]), "at most x1.1");
        }
        return session.shownErrors().empty() ? 0 : 1;
    });
}
