#pragma once

// What every benchmark needs: the chat window created as the program creates it, clocks for the
// main thread's CPU time, a pump with a deadline, and plain POSIX datagram sockets to compare
// against. Benchmarks print figures; they never judge them.

#include "udp/NMUDP.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sys/types.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TApplication;

namespace Bench {

using namespace std::chrono_literals;

// CPU time of the calling thread, in nanoseconds.
std::int64_t threadCpuNs();

// CPU time of the whole process, all its threads, ended ones included, in nanoseconds.
std::int64_t processCpuNs();

// What taking a batch in cost: the calling thread, and the whole process less the calling
// thread's sending, in nanoseconds, summed over batches.
struct BatchCpu {
    std::int64_t threadNs = 0;
    std::int64_t processNs = 0;
};

// Runs send, then take, on the calling thread, and adds their cost to cpu. The process's clock
// starts before send: a reading thread drains the socket while the batch still goes out.
template <class Send, class Take> void measureBatch(BatchCpu& cpu, Send send, Take take)
{
    const std::int64_t processStart = processCpuNs();
    const std::int64_t sendStart = threadCpuNs();
    send();
    const std::int64_t takeStart = threadCpuNs();
    take();
    cpu.threadNs += threadCpuNs() - takeStart;
    cpu.processNs += processCpuNs() - processStart - (takeStart - sendStart);
}

// CPU time of this process's running threads named name (as tools that list threads show them),
// in nanoseconds.
std::int64_t namedThreadsCpuNs(const std::string& name);

// A monotonic wall clock, in nanoseconds.
std::int64_t wallNs();

// A process's resident memory (VmRSS), in KiB; -1 when it cannot be read. Without a pid, this
// process's own.
long residentKiB(pid_t pid = 0);

// This process's peak resident memory (VmHWM), in KiB; -1 when it cannot be read.
long peakResidentKiB();

// Runs body with the Qt application object every widget needs (offscreen unless the caller
// chose a platform). Returns body's exit code; an escaping exception is reported and gives 1.
// The option --hidden keeps the chat window hidden, to tell painting apart from the rest.
int runWithQt(int argc, char** argv, const std::function<int()>& body);

// Whether the window is shown (the default, as in the program) or kept hidden (--hidden).
bool showWindow();

// The application object and the chat window (Form1), as the program creates them. Errors are
// recorded instead of shown in a modal box, which nothing here would ever close.
class ChatSession {
public:
    explicit ChatSession(bool show = showWindow());
    ~ChatSession();
    ChatSession(const ChatSession&) = delete;
    ChatSession& operator=(const ChatSession&) = delete;

    const std::vector<std::string>& shownErrors() const { return m_shownErrors; }

private:
    std::unique_ptr<TApplication> m_application;
    std::vector<std::string> m_shownErrors;
};

// Runs the program's own message loop step (Application->HandleMessage) until condition holds
// or the deadline passes; returns whether it held. A timer wakes the wait now and then so the
// deadline is kept even when nothing arrives.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

// Counts the calls of the chat window's receive handler while it exists, passing each on to
// the handler that the layout bound.
class ReceiveCounter {
public:
    ReceiveCounter();
    ~ReceiveCounter();
    ReceiveCounter(const ReceiveCounter&) = delete;
    ReceiveCounter& operator=(const ReceiveCounter&) = delete;

    long count() const { return *m_count; }

private:
    std::shared_ptr<long> m_count = std::make_shared<long>(0);
    TOnReceive m_bound;
};

// Sends count datagrams of size bytes to 127.0.0.1:port (with ipv6, [::1]:port) from a thread of
// its own, each at its due time when rate > 0, else at once; count < 0: until stopped.
class Sender {
public:
    Sender(std::uint16_t port, long count, long rate, std::size_t size, bool ipv6 = false);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void stop() { m_stop = true; }

    bool done() const { return m_done.load(); }
    long sent() const { return m_sent.load(); }
    double seconds() const { return m_seconds.load(); }
    // The sender's own CPU time, which is not the receiver's to pay; once done.
    std::int64_t cpuNs() const { return m_cpuNs.load(); }

private:
    void run(std::uint16_t port, long count, long rate, std::size_t size, bool ipv6);

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<long> m_sent{0};
    std::atomic<double> m_seconds{0};
    std::atomic<std::int64_t> m_cpuNs{0};
    std::thread m_thread;
};

// Pumps until the sender is done and the chat window has taken in all it sent, or nothing new
// for quiet; false when the deadline passes first.
bool pumpUntilSettled(const Sender& sender, const ReceiveCounter& received,
                      std::chrono::milliseconds quiet, std::chrono::milliseconds deadline);

// A plain POSIX datagram socket bound to 127.0.0.1 (or, with ipv6, ::1) on a port of the
// system's choice.
class PlainSocket {
public:
    explicit PlainSocket(bool ipv6 = false);
    ~PlainSocket();
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;

    int fd() const { return m_fd; }
    std::uint16_t port() const { return m_port; }

    // Sets the receive buffer as the endpoint sets its own (forced past the system's cap where
    // allowed); returns the size the kernel reports afterwards.
    int setReceiveBuffer(int bytes);
    int receiveBuffer() const;

    // One datagram to 127.0.0.1:port (or [::1]:port); true when all of it left.
    bool sendTo(std::uint16_t port, const void* data, std::size_t size);

    // Waits up to timeout for one datagram; its length, or -1.
    long receive(void* buffer, std::size_t size, std::chrono::milliseconds timeout);

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    bool m_ipv6 = false;
};

// The size of the receive buffer of the chat window's socket, as the kernel reports it.
int endpointReceiveBuffer();

// A text of exactly size bytes of printable ASCII that starts with a number, so lines differ.
std::string numberedText(long number, std::size_t size);

double median(std::vector<double> values);

// Prints one line that scripts/run-benchmarks collects into its summary.
void summary(const std::string& benchmark, const std::string& text);

// Prints one row of the table that scripts/run-benchmarks makes of every benchmark's rows: what
// is measured, our figure, the reference's figure from the same run, their ratio and the goal
// (an empty cell shows as "-"). A "|" in a cell is replaced, since it separates the cells.
void row(const std::string& figure, const std::string& ours, const std::string& reference,
         const std::string& ratio, const std::string& goal);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace Bench
