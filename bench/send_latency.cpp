// How long Enter in the message field takes until the message's datagram has left (the key
// handler's return), next to one plain POSIX sendto of the same 64 bytes. Nobody reads either
// receiving socket while sends are timed: once their buffers (set to the same size) are full,
// the kernel drops what arrives, the same way for both.

#include "bench/BenchSupport.h"

#include "app/Unit1.h"

#include <cstdio>
#include <numeric>

using namespace Bench;

namespace {

constexpr int kRounds = 10;
constexpr int kSendsPerRound = 2000;
constexpr int kWarmUpSends = 500;
constexpr std::size_t kMessageBytes = 64;

struct Figures {
    double medianNs;
    double meanNs;
};

Figures figuresOf(const std::vector<double>& samples)
{
    const double sum = std::accumulate(samples.begin(), samples.end(), 0.0);
    return {median(samples), samples.empty() ? 0 : sum / static_cast<double>(samples.size())};
}

// One Enter in the message field; returns the time the key handler took.
double enterOnce(const std::string& message)
{
    Form1->Edt_Msg->SetText(message);
    char key = 13;
    const std::int64_t start = wallNs();
    Form1->Edt_MsgKeyPress(nullptr, key);
    const std::int64_t end = wallNs();
    return static_cast<double>(end - start);
}

double sendOnce(PlainSocket& sender, std::uint16_t port, const std::string& message, long& failed)
{
    const std::int64_t start = wallNs();
    const bool sent = sender.sendTo(port, message.data(), message.size());
    const std::int64_t end = wallNs();
    if (!sent)
        ++failed;
    return static_cast<double>(end - start);
}

} // namespace

int main(int argc, char** argv)
{
    return runWithQt(argc, argv, [] {
        ChatSession session;
        Form1->Edt_IpAddr->SetText("127.0.0.1");
        PlainSocket sender;
        PlainSocket target;
        const int endpointBuffer = endpointReceiveBuffer();
        // The kernel reports twice the size asked for.
        const int targetBuffer = target.setReceiveBuffer(endpointBuffer / 2);

        std::vector<std::string> messages;
        for (int i = 0; i < kSendsPerRound; ++i)
            messages.push_back(numberedText(i, kMessageBytes));

        long failed = 0;
        for (int i = 0; i < kWarmUpSends; ++i) {
            const std::string& message = messages[static_cast<std::size_t>(i)];
            (void)enterOnce(message); // warm-up: not counted
            (void)sendOnce(sender, target.port(), message, failed);
        }

        // Rounds alternate so that drift in the machine's speed hits both alike.
        std::vector<double> ours;
        std::vector<double> plain;
        for (int round = 0; round < kRounds; ++round) {
            for (const std::string& message : messages)
                ours.push_back(enterOnce(message));
            if (!Form1->Edt_Msg->Text().empty())
                throw std::runtime_error("Enter left the message in the field: it was not sent");
            for (const std::string& message : messages)
                plain.push_back(sendOnce(sender, target.port(), message, failed));
        }
        if (failed > 0)
            throw std::runtime_error(format("%ld plain sends failed", failed));
        if (!session.shownErrors().empty())
            throw std::runtime_error("the chat window reported an error while sending");

        // The chat window's own socket got its own messages: at least one must come through.
        ReceiveCounter received;
        if (!pumpUntil([&] { return received.count() > 0; }, 5000ms))
            throw std::runtime_error("none of the sent messages arrived at 127.0.0.1:5000");

        const Figures o = figuresOf(ours);
        const Figures p = figuresOf(plain);
        std::printf(
            "send_latency: %zu sends each way of %zu bytes to 127.0.0.1 (receive buffers %d "
            "and %d bytes, not drained)\n",
            ours.size(), kMessageBytes, endpointBuffer, targetBuffer);
        std::printf("send_latency: Enter to departure: median %.0f ns, mean %.0f ns per message\n",
                    o.medianNs, o.meanNs);
        std::printf("send_latency: plain sendto:       median %.0f ns, mean %.0f ns per message\n",
                    p.medianNs, p.meanNs);
        row(format("Enter to departure of a %zu-byte message (median)", kMessageBytes),
            format("%.1f µs", o.medianNs / 1000),
            format("%.1f µs (plain sendto)", p.medianNs / 1000),
            format("x%.2f", o.medianNs / p.medianNs), "");
        row(format("Enter to departure of a %zu-byte message (mean)", kMessageBytes),
            format("%.1f µs", o.meanNs / 1000), format("%.1f µs (plain sendto)", p.meanNs / 1000),
            format("x%.2f", o.meanNs / p.meanNs), "");
        return 0;
    });
}
