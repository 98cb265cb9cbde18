// How much of one core the process spends while a send waits for a slow host-name lookup, next
// to a wait that spins on ProcessMessages for the same time, with the main thread's share beside
// it. The endpoint's wait blocks in the message loop, so it should cost next to nothing.

#include "bench/BenchSupport.h"

#include "app/Unit1.h"
#include "platform/messages/Messages.h"
#include "platform/vcl/application/TApplication.h"
#include "platform/vcl/components/TMemoryStream.h"
#include "platform/winsock/WinsockTesting.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace Bench;

namespace {

constexpr auto kLookupTime = 3s;
constexpr std::size_t kMessageBytes = 64;

struct Wait {
    double wallMs;
    double processCpuMs; // every thread, the lookup's included
    double mainCpuMs;
    double percent() const { return wallMs > 0 ? 100.0 * processCpuMs / wallMs : 0; }
};

// The clocks around a wait.
class WaitClock {
public:
    WaitClock()
        : m_wall(wallNs())
        , m_process(processCpuNs())
        , m_main(threadCpuNs())
    {
    }
    Wait read() const
    {
        const std::int64_t main = threadCpuNs();
        const std::int64_t process = processCpuNs();
        return {(wallNs() - m_wall) / 1e6, (process - m_process) / 1e6, (main - m_main) / 1e6};
    }

private:
    std::int64_t m_wall;
    std::int64_t m_process;
    std::int64_t m_main;
};

Wait endpointWait(PlainSocket& peer)
{
    Winsock::Testing::SetResolver([](const std::string& name) {
        // The slow name server: this sleep is the load being measured against.
        std::this_thread::sleep_for(kLookupTime);
        Winsock::ResolveResult result;
        result.name = name;
        result.addresses = {htonl(INADDR_LOOPBACK)};
        return result;
    });
    TNMUDP* udp = Form1->NMUDP1;
    udp->SetRemoteHost("chat-peer.example");
    udp->SetRemotePort(peer.port());
    const std::string message = numberedText(1, kMessageBytes);
    TMemoryStream stream;
    stream.WriteBuffer(message.data(), static_cast<std::int32_t>(message.size()));

    const WaitClock clock;
    udp->TransmitStream(stream);
    const Wait wait = clock.read();
    Winsock::Testing::SetResolver({});

    // The figure only counts if the wait ended in the datagram actually leaving.
    char buffer[kMessageBytes + 1];
    const long received = peer.receive(buffer, sizeof buffer, 2000ms);
    if (received != static_cast<long>(message.size())
        || message.compare(0, message.size(), buffer, message.size()) != 0)
        throw std::runtime_error("the datagram sent after the lookup did not arrive intact");
    return wait;
}

// The wait that the endpoint must not do: dispatch what is pending, look at a flag, repeat.
Wait spinningWait()
{
    bool done = false;
    const HWND window = AllocateHWnd([&done](TMessage&) { done = true; });
    if (!window)
        throw std::runtime_error("AllocateHWnd failed");
    const WaitClock clock;
    std::thread completion([window] {
        std::this_thread::sleep_for(kLookupTime); // the same slow lookup, as load
        if (!PostMessage(window, WM_USER + 1, 0, 0))
            std::fprintf(stderr, "lookup_wait: posting the completion failed\n");
    });
    const std::int64_t deadline = wallNs() + 3 * std::chrono::nanoseconds(kLookupTime).count();
    while (!done && wallNs() < deadline)
        Application->ProcessMessages();
    const Wait wait = clock.read();
    completion.join();
    DeallocateHWnd(window);
    if (!done)
        throw std::runtime_error("the posted completion never arrived");
    return wait;
}

} // namespace

int main(int argc, char** argv)
{
    return runWithQt(argc, argv, [] {
        ChatSession session;
        // Showing and first painting the window are no part of the wait.
        Application->ProcessMessages();
        PlainSocket peer;
        const Wait ours = endpointWait(peer);
        const Wait spin = spinningWait();
        std::printf("lookup_wait: TransmitStream waiting for a %lld s lookup: wall %.1f ms, "
                    "process CPU %.2f ms (main thread %.2f ms), %.3f%% of one core\n",
                    static_cast<long long>(kLookupTime.count()), ours.wallMs, ours.processCpuMs,
                    ours.mainCpuMs, ours.percent());
        std::printf("lookup_wait: spinning ProcessMessages loop for the same wait: wall %.1f ms, "
                    "process CPU %.1f ms (main thread %.1f ms), %.1f%% of one core\n",
                    spin.wallMs, spin.processCpuMs, spin.mainCpuMs, spin.percent());
        row("Whole-process CPU while a send awaits a 3 s lookup",
            format("%.3f%% of a core (%.2f ms in %.0f ms; main thread %.2f ms)", ours.percent(),
                   ours.processCpuMs, ours.wallMs, ours.mainCpuMs),
            format("%.1f%% (a spinning wait, whole process)", spin.percent()), "",
            "under 1% of a core");
        return session.shownErrors().empty() ? 0 : 1;
    });
}
