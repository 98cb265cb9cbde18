// Datagrams lost by the chat window under load from a sender thread: (a) paced at 20,000 per
// second for 2 s, (b) a burst of 50,000 as fast as the sender can go. The same loads go to a
// plain recvfrom loop, once with the system's default receive buffer and once with the buffer
// the endpoint asks for, so the comparison is like for like.

#include "bench/BenchSupport.h"

#include "app/Unit1.h"

#include <sys/prctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace Bench;

namespace {

constexpr std::size_t kMessageBytes = 64;
constexpr long kPacedRate = 20000; // per second
constexpr long kPacedCount = 2 * kPacedRate;
constexpr long kBurstCount = 50000;
// After the sender is done, a receiver that has seen nothing new for this long has all it gets.
constexpr auto kQuiet = 300ms;
constexpr auto kDeadline = 20s;

// Sends count datagrams to 127.0.0.1:port, each at its due time when rate > 0, else at once.
class Sender {
public:
    Sender(std::uint16_t port, long count, long rate)
        : m_thread([this, port, count, rate] { run(port, count, rate); })
    {
    }
    ~Sender() { m_thread.join(); }

    bool done() const { return m_done.load(); }
    long sent() const { return m_sent.load(); }
    double seconds() const { return m_seconds.load(); }

private:
    void run(std::uint16_t port, long count, long rate)
    {
        // Wake-ups as close to the due time as the kernel allows, for an even pace.
        (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); // coarser pacing is still load
        long sent = 0;
        const auto start = std::chrono::steady_clock::now();
        try {
            PlainSocket socket;
            for (long i = 0; i < count; ++i) {
                if (rate > 0) {
                    // The pace is the load under test, not a wait for anything.
                    std::this_thread::sleep_until(
                        start + std::chrono::nanoseconds(i * 1'000'000'000LL / rate));
                }
                const std::string message = numberedText(i, kMessageBytes);
                if (socket.sendTo(port, message.data(), message.size()))
                    ++sent;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "receive_loss: sender: %s\n", e.what());
        }
        m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m_sent = sent;
        m_done = true;
    }

    std::atomic<bool> m_done{false};
    std::atomic<long> m_sent{0};
    std::atomic<double> m_seconds{0};
    std::thread m_thread;
};

struct Outcome {
    long sent;
    long received;
    double sendSeconds;
    double receiverCpuSeconds; // main thread, from the first send until settled
    double receiverSeconds;
    long lost() const { return sent - received; }
};

Outcome chatWindowUnder(long count, long rate)
{
    Form1->Memo1->Lines()->Clear();
    ReceiveCounter received;
    long seen = 0;
    auto lastChange = std::chrono::steady_clock::now();
    Outcome outcome{};
    const std::int64_t cpu0 = threadCpuNs();
    const std::int64_t wall0 = wallNs();
    {
        Sender sender(5000, count, rate);
        const bool settled = pumpUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (received.count() != seen) {
                    seen = received.count();
                    lastChange = now;
                }
                return sender.done() && (seen >= sender.sent() || now - lastChange >= kQuiet);
            },
            kDeadline);
        if (!settled)
            throw std::runtime_error("the chat window did not settle before the deadline");
        outcome = {sender.sent(), received.count(), sender.seconds(), (threadCpuNs() - cpu0) / 1e9,
                   (wallNs() - wall0) / 1e9};
    }
    const int lines = Form1->Memo1->Lines()->Count();
    // The box keeps only its newest lines within its bound, so it may show fewer than arrived.
    if (lines > outcome.received || (outcome.received > 0 && lines == 0))
        throw std::runtime_error(
            format("%ld datagrams handled but %d lines shown", outcome.received, lines));
    return outcome;
}

Outcome plainLoopUnder(long count, long rate, int receiveBuffer)
{
    PlainSocket target;
    if (receiveBuffer > 0)
        (void)target.setReceiveBuffer(receiveBuffer / 2); // the kernel reports twice the size
    const std::int64_t cpu0 = threadCpuNs();
    const std::int64_t wall0 = wallNs();
    Sender sender(target.port(), count, rate);
    long received = 0;
    char buffer[2048];
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        // A short timeout only to notice that the sender is done and the socket quiet.
        const long n = target.receive(
            buffer, sizeof buffer, std::chrono::duration_cast<std::chrono::milliseconds>(kQuiet));
        if (n >= 0) {
            ++received;
            continue;
        }
        if (sender.done() || std::chrono::steady_clock::now() >= end)
            break;
    }
    return {sender.sent(), received, sender.seconds(), (threadCpuNs() - cpu0) / 1e9,
            (wallNs() - wall0) / 1e9};
}

void report(const char* load, const char* receiver, const Outcome& o)
{
    std::printf("receive_loss: %-24s %-34s sent %6ld in %.2f s, received %6ld, lost %6ld; receiver "
                "CPU %.2f s in %.2f s\n",
                load, receiver, o.sent, o.sendSeconds, o.received, o.lost(), o.receiverCpuSeconds,
                o.receiverSeconds);
}

} // namespace

int main(int argc, char** argv)
{
    return runWithQt(argc, argv, [] {
        ChatSession session;
        const int endpointBuffer = endpointReceiveBuffer();
        const int defaultBuffer = PlainSocket().receiveBuffer();
        const std::string same = format("plain loop, %d-byte buffer", endpointBuffer);
        const std::string plain = format("plain loop, %d-byte buffer", defaultBuffer);

        const Outcome pacedOurs = chatWindowUnder(kPacedCount, kPacedRate);
        report("paced 20,000/s for 2 s:", "chat window:", pacedOurs);
        const Outcome pacedSame = plainLoopUnder(kPacedCount, kPacedRate, endpointBuffer);
        report("paced 20,000/s for 2 s:", same.c_str(), pacedSame);
        const Outcome pacedDefault = plainLoopUnder(kPacedCount, kPacedRate, 0);
        report("paced 20,000/s for 2 s:", plain.c_str(), pacedDefault);

        const Outcome burstOurs = chatWindowUnder(kBurstCount, 0);
        report("burst of 50,000:", "chat window:", burstOurs);
        const Outcome burstSame = plainLoopUnder(kBurstCount, 0, endpointBuffer);
        report("burst of 50,000:", same.c_str(), burstSame);
        const Outcome burstDefault = plainLoopUnder(kBurstCount, 0, 0);
        report("burst of 50,000:", plain.c_str(), burstDefault);

        row("Datagrams lost, paced 20,000/s for 2 s",
            format("%ld of %ld", pacedOurs.lost(), pacedOurs.sent),
            format("%ld (plain recvfrom loop, same buffer); %ld with the default buffer",
                   pacedSame.lost(), pacedDefault.lost()),
            "", "none");
        row("Datagrams taken in, burst of 50,000",
            format("%ld of %ld", burstOurs.received, burstOurs.sent),
            format("%ld (plain recvfrom loop, same buffer); %ld with the default buffer",
                   burstSame.received, burstDefault.received),
            format("x%.2f", burstSame.received > 0
                                ? static_cast<double>(burstOurs.received) / burstSame.received
                                : 0.0),
            "at least x0.5");
        return session.shownErrors().empty() ? 0 : 1;
    });
}
