// Input latency: from Enter in the chat window's message field to the datagram's arrival at the
// peer, while the window is idle, while a peer floods its port 5000 at full speed, and right
// after the flood, for four floods: datagrams of 2,048 printable bytes, datagrams of 2,048 line
// feeds, datagrams of 128 lines of 16 bytes, and costly text: datagrams of 2,048 bytes of random
// code points from every plane of Unicode, which take the box far longer to lay out than they
// take to arrive. "After" lasts until the socket and its read-ahead queue are empty, so its
// length is how long the newest line takes to show once a flood stops.
//
// A typist thread types each message ("lat NNNNN") and Enter as key events posted to the message
// field, every kInterval on a fixed schedule whatever the window is doing, so a window that
// stalls makes every Enter that falls into the stall wait for it. The peer is a raw socket on
// loopback that takes a copy of every datagram leaving port 5000 (a filter drops the rest in the
// kernel) and reads the kernel's receive stamp; the chat window sends to 127.0.0.1:5000, so the
// copy is stamped the moment the datagram is delivered. Nothing here judges the figures.

#include "bench/BenchSupport.h"

#include "app/Unit1.h"
#include "platform/vcl/application/TApplication.h"
#include "platform/winsock/WinsockTesting.h"

#include <QCoreApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineEdit>

#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

using namespace Bench;

namespace {

constexpr auto kInterval = 50ms;
constexpr auto kIdle = 2s;
constexpr auto kDuring = 3s;
// "After" lasts at least this long and until the window's socket has nothing left to read.
constexpr auto kAfter = 2s;
constexpr auto kDrainDeadline = 20s;
// How long a message may take before it counts as lost.
constexpr auto kReceiptDeadline = 20s;
constexpr auto kRunDeadline = 150s;
constexpr std::size_t kDatagramBytes = 2048;
constexpr std::uint16_t kPort = 5000;

std::int64_t realNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts); // cannot fail for this clock
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Flood {
    const char* name;
    std::vector<std::string> payloads; // sent in turn
};

// Distinct texts of exactly kDatagramBytes of UTF-8, each of code points drawn evenly from the
// seventeen planes (surrogates and zero left out), padded with ASCII to the size.
std::vector<std::string> costlyTexts()
{
    constexpr int kTexts = 64;
    std::mt19937 random(20261215); // the same texts every run
    std::vector<std::string> texts;
    for (int t = 0; t < kTexts; ++t) {
        std::string text;
        for (;;) {
            const char32_t c = static_cast<char32_t>(random() % 17 * 0x10000 + random() % 0x10000);
            if (c == 0 || (c >= 0xD800 && c <= 0xDFFF))
                continue;
            char bytes[4];
            std::size_t n = 0;
            if (c < 0x80) {
                bytes[n++] = static_cast<char>(c);
            } else if (c < 0x800) {
                bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
                bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
                bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
                bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
            }
            if (text.size() + n > kDatagramBytes)
                break;
            text.append(bytes, n);
        }
        text.resize(kDatagramBytes, 'x');
        texts.push_back(std::move(text));
    }
    return texts;
}

std::vector<Flood> floods()
{
    std::string shortLines;
    for (int i = 0; shortLines.size() < kDatagramBytes; ++i)
        shortLines += format("short line %04d\n", i % 10000);
    shortLines.resize(kDatagramBytes);
    return {{"2,048-byte datagrams", {numberedText(0, kDatagramBytes)}},
            {"2,048 line feeds", {std::string(kDatagramBytes, '\n')}},
            {"16-byte lines", {shortLines}},
            {"costly text (random code points of every plane)", costlyTexts()}};
}

// The peer: a copy of every UDP datagram from port 5000 and the kernel's stamp of its arrival.
class Peer {
public:
    Peer()
    {
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
        if (m_fd < 0)
            throw std::runtime_error(std::string("raw socket: ") + std::strerror(errno));
        // Offsets from the IP header: protocol, fragment, then the UDP source port.
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),
            BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 4, 0),
            BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
            BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kPort, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0xffff),
            BPF_STMT(BPF_RET | BPF_K, 0),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
        const int on = 1;
        if (::setsockopt(m_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0
            || ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
            const int error = errno;
            ::close(m_fd);
            throw std::runtime_error(std::string("raw socket options: ") + std::strerror(error));
        }
        m_thread = std::thread([this] { run(); });
    }
    ~Peer()
    {
        m_stop = true;
        m_thread.join();
        (void)::close(m_fd); // nothing to do about a failed close
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The arrival stamp of message number, or -1.
    std::int64_t receipt(long number) const
    {
        std::lock_guard lock(m_mutex);
        return number < static_cast<long>(m_receipts.size()) ? m_receipts[number] : -1;
    }
    long unexpected() const { return m_unexpected.load(); }

private:
    void run()
    {
        unsigned char packet[70000];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        pollfd ready{m_fd, POLLIN, 0};
        while (!m_stop) {
            // The timeout only lets the thread notice that it should end.
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            iovec io{packet, sizeof packet};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
            if (n <= 0)
                continue;
            std::int64_t stamp = realNs();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    stamp = std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
                }
            }
            const std::size_t header = (packet[0] & 0x0f) * 4u + 8u;
            if (static_cast<std::size_t>(n) > header)
                record(std::string(reinterpret_cast<char*>(packet) + header, n - header), stamp);
        }
    }

    // A message may arrive joined to one that was left in the field by a failed send.
    void record(const std::string& text, std::int64_t stamp)
    {
        bool any = false;
        for (std::size_t at = text.find("lat "); at != std::string::npos;
             at = text.find("lat ", at + 1)) {
            long number = -1;
            if (std::sscanf(text.c_str() + at, "lat %5ld", &number) != 1 || number < 0)
                continue;
            any = true;
            std::lock_guard lock(m_mutex);
            if (number >= static_cast<long>(m_receipts.size()))
                m_receipts.resize(number + 1, -1);
            if (m_receipts[number] < 0)
                m_receipts[number] = stamp;
        }
        if (!any)
            ++m_unexpected;
    }

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_unexpected{0};
    mutable std::mutex m_mutex;
    std::vector<std::int64_t> m_receipts;
    std::thread m_thread;
};

// Sends the payloads in turn to 127.0.0.1:5000 as fast as it can until stopped.
class Flooder {
public:
    explicit Flooder(std::vector<std::string> payloads)
        : m_payloads(std::move(payloads))
        , m_thread([this] { run(); })
    {
    }
    ~Flooder() { stop(); }
    Flooder(const Flooder&) = delete;
    Flooder& operator=(const Flooder&) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    long sent() const { return m_sent.load(); }
    double seconds() const { return m_seconds.load(); }

private:
    void run()
    {
        const std::int64_t start = wallNs();
        try {
            PlainSocket socket;
            for (std::size_t i = 0; !m_stop; i = (i + 1) % m_payloads.size()) {
                if (socket.sendTo(kPort, m_payloads[i].data(), m_payloads[i].size()))
                    ++m_sent;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "input_latency: flooder: %s\n", e.what());
        }
        m_seconds = (wallNs() - start) / 1e9;
    }

    std::vector<std::string> m_payloads;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
    std::atomic<double> m_seconds{0};
    std::thread m_thread;
};

// The bytes waiting in the receive queue of the UDP socket bound to port 5000, or -1.
long queuedAtPort()
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        unsigned slot = 0;
        unsigned address = 0;
        unsigned port = 0;
        unsigned remote = 0;
        unsigned remotePort = 0;
        unsigned state = 0;
        unsigned long txQueue = 0;
        unsigned long rxQueue = 0;
        if (std::sscanf(line.c_str(), " %u: %x:%x %x:%x %x %lx:%lx", &slot, &address, &port,
                        &remote, &remotePort, &state, &txQueue, &rxQueue)
                == 8
            && port == kPort)
            return static_cast<long>(rxQueue);
    }
    return -1;
}

struct Sample {
    int phase;
    std::int64_t entered; // realtime ns at the Enter key's posting
};

struct Phase {
    std::string name;
    std::string detail;
    // While the phase's Enters were typed, the shares of the time that the main thread ran and
    // that it was ready but waited for a processor (-1: unknown).
    double running = -1;
    double waiting = -1;
};

// The time the main thread has run on a processor and has waited for one, in ns, as the
// scheduler counts them; false when the system does not count them.
bool mainThreadTimes(std::int64_t& running, std::int64_t& waiting)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(getpid()) + "/schedstat");
    long long run = 0;
    long long wait = 0;
    if (!(stat >> run >> wait))
        return false;
    running = run;
    waiting = wait;
    return true;
}

// Types and enters messages on a schedule, runs the floods, and keeps the record.
class Typist {
public:
    Typist(QLineEdit* field, Peer& peer, Winsock::SOCKET socket)
        : m_field(field)
        , m_peer(peer)
        , m_socket(socket)
        , m_thread([this] { run(); })
    {
    }
    ~Typist() { m_thread.join(); }
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    bool done() const { return m_done.load(); }
    // Whether the run stopped short: what was measured until then still counts.
    bool failed() const { return m_failed.load(); }
    // Read only once done() holds.
    const std::vector<Sample>& samples() const { return m_samples; }
    const std::vector<Phase>& phases() const { return m_phases; }

private:
    void run()
    {
        try {
            m_next = std::chrono::steady_clock::now();
            typeFor(phase("idle"), [&] { return elapsedSince(m_phaseStart) >= kIdle; });
            (void)emptyBox(); // the idle messages' lines
            for (const Flood& flood : floods()) {
                Flooder flooder(flood.payloads);
                typeFor(phase(format("during a flood of %s", flood.name)),
                        [&] { return elapsedSince(m_phaseStart) >= kDuring; });
                flooder.stop();
                const int during = static_cast<int>(m_phases.size()) - 1;
                m_phases[during].detail =
                    format("%.0f datagrams/s offered", flooder.sent() / flooder.seconds());
                const auto stopped = std::chrono::steady_clock::now();
                typeFor(phase(format("right after a flood of %s", flood.name)), [&] {
                    const auto since = std::chrono::steady_clock::now() - stopped;
                    return since >= kDrainDeadline
                           || (since >= kAfter && queuedAtPort() == 0
                               && Winsock::Testing::ReadAheadOf(m_socket).datagrams == 0);
                });
                const double drained =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped)
                        .count();
                awaitReceipts();
                m_phases.back().detail = format(
                    "socket and read-ahead queue drained after %.1f s; the box held %d lines",
                    drained, emptyBox());
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "input_latency: typist: %s\n", e.what());
            m_failed = true;
        }
        m_done = true;
    }

    static std::chrono::steady_clock::duration
    elapsedSince(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::steady_clock::now() - start;
    }

    int phase(const std::string& name)
    {
        m_phases.push_back({name, ""});
        m_phaseStart = std::chrono::steady_clock::now();
        return static_cast<int>(m_phases.size()) - 1;
    }

    template <class Done> void typeFor(int phase, Done done)
    {
        std::int64_t ran = 0;
        std::int64_t waited = 0;
        const bool counted = mainThreadTimes(ran, waited);
        const std::int64_t wall = wallNs();
        const auto measured = [&] {
            std::int64_t ranNow = 0;
            std::int64_t waitedNow = 0;
            if (!counted || !mainThreadTimes(ranNow, waitedNow))
                return;
            const double elapsed = static_cast<double>(wallNs() - wall);
            m_phases[phase].running = static_cast<double>(ranNow - ran) / elapsed;
            m_phases[phase].waiting = static_cast<double>(waitedNow - waited) / elapsed;
        };
        while (!done()) {
            // The schedule, not the window, sets the pace: a person types on regardless.
            std::this_thread::sleep_until(m_next);
            m_next += kInterval;
            enter(phase);
        }
        measured();
    }

    void enter(int phase)
    {
        const std::string message = format("lat %05zu", m_samples.size());
        for (const char c : message) {
            const int key = c == ' '                 ? Qt::Key_Space
                            : (c >= '0' && c <= '9') ? Qt::Key_0 + (c - '0')
                                                     : Qt::Key_A + (c - 'a');
            QCoreApplication::postEvent(
                m_field, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(c))));
        }
        const std::int64_t now = realNs();
        QCoreApplication::postEvent(m_field, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return,
                                                           Qt::NoModifier, QStringLiteral("\r")));
        m_samples.push_back({phase, now});
    }

    // Empties the conversation box on the main thread, so that each flood meets an empty box
    // whatever the last one left there; returns the lines it held.
    int emptyBox()
    {
        auto held = std::make_shared<std::atomic<int>>(-1);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [held] {
                const int lines = Form1->Memo1->Lines()->Count();
                Form1->Memo1->Lines()->Clear();
                *held = lines;
            },
            Qt::QueuedConnection);
        const auto end = std::chrono::steady_clock::now() + kReceiptDeadline;
        while (*held < 0) {
            if (std::chrono::steady_clock::now() >= end)
                throw std::runtime_error("the window did not empty its box");
            std::this_thread::sleep_for(10ms); // polling the main thread's answer, with a deadline
        }
        m_next = std::chrono::steady_clock::now() + kInterval;
        return *held;
    }

    // Waits until every message entered so far has arrived or is overdue.
    void awaitReceipts()
    {
        for (;;) {
            bool waiting = false;
            const std::int64_t now = realNs();
            for (std::size_t i = 0; i < m_samples.size() && !waiting; ++i) {
                waiting = m_peer.receipt(static_cast<long>(i)) < 0
                          && now - m_samples[i].entered
                                 < std::chrono::nanoseconds(kReceiptDeadline).count();
            }
            if (!waiting)
                break;
            std::this_thread::sleep_for(10ms); // polling the peer's record, with the deadline above
        }
        m_next = std::chrono::steady_clock::now() + kInterval;
    }

    QLineEdit* m_field;
    Peer& m_peer;
    const Winsock::SOCKET m_socket;
    std::vector<Sample> m_samples;
    std::vector<Phase> m_phases;
    std::chrono::steady_clock::time_point m_phaseStart;
    std::chrono::steady_clock::time_point m_next;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    return runWithQt(argc, argv, [] {
        ChatSession session;
        Form1->Edt_IpAddr->SetText("127.0.0.1");
        Form1->Edt_Msg->SetText("");
        // Showing and first painting the window are no part of any figure.
        Application->ProcessMessages();
        ReceiveCounter received;
        Peer peer;
        // Key events name a keyboard; the first use makes one, which must belong to this thread.
        (void)QInputDevice::primaryKeyboard();

        std::vector<Sample> samples;
        std::vector<Phase> phases;
        bool failed = false;
        {
            Typist typist(Form1->Edt_Msg->Widget(), peer, Form1->NMUDP1->Socket());
            if (!pumpUntil([&] { return typist.done(); }, kRunDeadline))
                throw std::runtime_error("the run did not finish before its deadline");
            samples = typist.samples();
            phases = typist.phases();
            failed = typist.failed();
        }

        std::printf("input_latency: one Enter every %lld ms; the chat window took in %ld datagrams "
                    "in all and holds %d lines; %zu error boxes; %ld unexpected datagrams from "
                    "port 5000\n",
                    static_cast<long long>(kInterval.count()), received.count(),
                    Form1->Memo1->Lines()->Count(), session.shownErrors().size(),
                    peer.unexpected());
        for (std::size_t p = 0; p < phases.size(); ++p) {
            std::vector<double> ms;
            long lost = 0;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                if (samples[i].phase != static_cast<int>(p))
                    continue;
                const std::int64_t arrived = peer.receipt(static_cast<long>(i));
                if (arrived < 0)
                    ++lost;
                else
                    ms.push_back((arrived - samples[i].entered) / 1e6);
            }
            const double worst = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
            std::string ours = format("median %.1f ms, max %.1f ms", median(ms), worst);
            if (lost > 0)
                ours += format(", %ld of %zu never arrived", lost, ms.size() + lost);
            // Tells a window that is slow from one that a busy machine did not let run.
            if (phases[p].running >= 0)
                ours += format(" (main thread ran %.0f%%, waited for a CPU %.0f%%)",
                               100 * phases[p].running, 100 * phases[p].waiting);
            std::printf("input_latency: %-45s %3zu Enters: %s%s%s\n", phases[p].name.c_str(),
                        ms.size() + lost, ours.c_str(), phases[p].detail.empty() ? "" : "; ",
                        phases[p].detail.c_str());
            row("Enter to peer, " + phases[p].name, ours, "", "", "max at most 100 ms");
        }
        return failed ? 1 : 0;
    });
}
