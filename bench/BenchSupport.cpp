/*
 * Drives the real chat window on the calling thread and feeds it loopback datagrams, so that
 * receiving can be measured. A ChatSession has to exist before a ReceiveCounter is made, since the
 * counter reaches the window through the global Form1. A Sender transmits from its own thread and
 * publishes its totals through atomics, while pumpUntil steps the message loop and the counter
 * wraps the bound handler. Figures for time and memory come from the system's clocks and /proc,
 * and results go to stdout, errors to stderr.
 */
#include "bench/BenchSupport.h"

#include "app/ProgramOptions.h"
#include "app/Unit1.h"
#include "platform/vcl/application/TApplication.h"
#include "platform/winsock/WinsockTesting.h"

#include <QApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <stdexcept>

namespace Bench {

std::int64_t threadCpuNs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        throw std::runtime_error("clock_gettime(CLOCK_THREAD_CPUTIME_ID) failed");
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t processCpuNs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
        throw std::runtime_error("clock_gettime(CLOCK_PROCESS_CPUTIME_ID) failed");
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The kernel keeps at most 15 characters of a thread's name in comm, so a longer name matches
// nothing and gives 0.
std::int64_t namedThreadsCpuNs(const std::string& name)
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        throw std::runtime_error("/proc/self/task cannot be read");
    // Only threads still listed are summed: one that ends between two calls takes its time out of
    // the total, so a difference can be negative.
    std::int64_t total = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::int64_t ran = 0; // the first figure of schedstat: time on a processor, in ns
        // A thread that ended meanwhile has nothing left to read.
        if (std::getline(std::ifstream(task + "/comm"), comm) && comm == name
            && (std::ifstream(task + "/schedstat") >> ran))
            total += ran;
    }
    ::closedir(tasks);
    return total;
}

std::int64_t wallNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// One figure of a process's status file, in KiB, or -1.
long statusKiB(pid_t pid, const std::string& field)
{
    std::ifstream status(pid == 0 ? std::string("/proc/self/status")
                                  : "/proc/" + std::to_string(pid) + "/status");
    std::string key;
    // Each line's first word is its key, colon included, which is why callers pass "VmRSS:". From
    // "VmRSS: 5120 kB" the 5120 is returned; other lines are skipped to their end so that their
    // values are not taken for keys.
    while (status >> key) {
        if (key == field) {
            long kib = -1;
            status >> kib;
            return kib;
        }
        std::string rest;
        std::getline(status, rest);
    }
    // A file that could not be opened ends here too, as the first read fails.
    return -1;
}

} // namespace

long residentKiB(pid_t pid) { return statusKiB(pid, "VmRSS:"); }

long peakResidentKiB() { return statusKiB(0, "VmHWM:"); }

namespace {
bool gShowWindow = true;
} // namespace

bool showWindow() { return gShowWindow; }

int runWithQt(int argc, char** argv, const std::function<int()>& body)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hidden") == 0)
            gShowWindow = false;
    }
    // This has to precede the QApplication, whose constructor picks the platform.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown exception\n", argv[0]);
    }
    return 1;
}

ChatSession::ChatSession(bool show)
    : m_application(std::make_unique<TApplication>(ProgramNames()))
{
    // Installed before the window is created, so that errors during creation are recorded as well.
    m_application->SetExceptionBox([this](const std::string& caption, const std::string& text) {
        std::fprintf(stderr, "error box: %s: %s\n", caption.c_str(), text.c_str());
        m_shownErrors.push_back(text);
    });
    Winsock::Testing::Reset();
    m_application->CreateForm(Form1);
    if (!Form1)
        throw std::runtime_error("the chat window was not created");
    if (show)
        Form1->Show();
}

ChatSession::~ChatSession()
{
    Winsock::Testing::Reset();
    // Members go in reverse order of declaration, which would end m_shownErrors first. Resetting
    // the application here keeps the list alive for the error callback during teardown.
    m_application.reset();
    // ReceiveCounter's destructor tests this pointer, so a counter that outlives the session
    // leaves the window alone.
    Form1 = nullptr;
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Only there to end a wait in which nothing arrives; a flood never waits.
    QTimer wake;
    wake.start(10);
    while (!condition()) {
        // The condition is asked once more because another thread may have made it true since the
        // loop's test. With a deadline of 0 nothing is pumped.
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        Application->HandleMessage();
    }
    return true;
}

ReceiveCounter::ReceiveCounter()
{
    auto bound = Form1->NMUDP1->OnDataReceived();
    if (!bound)
        throw std::runtime_error("the chat window has no receive handler");
    // The lambda holds a share of the count and its own copy of the handler rather than this, so
    // it does not depend on the counter object's lifetime.
    Form1->NMUDP1->SetOnDataReceived(
        [count = m_count, bound](TComponent* sender, int n, const std::string& from, int port) {
            ++*count;
            bound(sender, n, from, port);
        });
    // Moved only after the lambda has copied it; an earlier move would leave the lambda without a
    // handler to call.
    m_bound = std::move(bound);
}

// Puts back the handler found at construction, so nested counters must end in reverse order, or a
// later one would reinstall an earlier one's wrapper.
ReceiveCounter::~ReceiveCounter()
{
    if (Form1)
        Form1->NMUDP1->SetOnDataReceived(m_bound);
}

PlainSocket::PlainSocket(bool ipv6)
    : m_ipv6(ipv6)
{
    m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Both addresses are zeroed, so the port is 0 and bind picks a free one; getsockname then
    // writes the chosen port into the same structure.
    auto* bound = ipv6 ? reinterpret_cast<sockaddr*>(&address6) : reinterpret_cast<sockaddr*>(&address);
    socklen_t size = ipv6 ? sizeof address6 : sizeof address;
    if (::bind(m_fd, bound, size) != 0 || ::getsockname(m_fd, bound, &size) != 0) {
        // Saved because close may change errno. The close is needed here since the destructor does
        // not run when a constructor throws.
        const int error = errno;
        ::close(m_fd);
        throw std::runtime_error(std::string("bind: ") + std::strerror(error));
    }
    m_port = ntohs(ipv6 ? address6.sin6_port : address.sin_port);
}

PlainSocket::~PlainSocket()
{
    (void)::close(m_fd); // nothing to do about a failed close of a datagram socket
}

int PlainSocket::setReceiveBuffer(int bytes)
{
    // Forcing needs a privilege; without it the plain option applies, limited by the system's cap.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        (void)::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); // capped; see below
    return receiveBuffer();
}

int PlainSocket::receiveBuffer() const
{
    int bytes = -1;
    socklen_t size = sizeof bytes;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0)
        return -1;
    // Linux doubles the size asked for to cover its own bookkeeping, so an uncapped request for
    // 65536 reads back as 131072.
    return bytes;
}

bool PlainSocket::sendTo(std::uint16_t port, const void* data, std::size_t size)
{
    if (m_ipv6) {
        sockaddr_in6 to6{};
        to6.sin6_family = AF_INET6;
        to6.sin6_port = htons(port);
        to6.sin6_addr = in6addr_loopback;
        return ::sendto(m_fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to6), sizeof to6)
               == static_cast<ssize_t>(size);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent =
        ::sendto(m_fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // The size is cast to signed so that a failed send's -1 compares as unequal.
    return sent == static_cast<ssize_t>(size);
}

long PlainSocket::receive(void* buffer, std::size_t size, std::chrono::milliseconds timeout)
{
    pollfd ready{m_fd, POLLIN, 0};
    // Poll gives 0 on timeout and -1 on error, and both become -1. A negative timeout waits
    // without limit.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0)
        return -1;
    // An empty datagram gives 0, and one longer than size is cut to it. MSG_DONTWAIT keeps the
    // call from blocking if the datagram is gone after poll reported it.
    return static_cast<long>(::recv(m_fd, buffer, size, MSG_DONTWAIT));
}

int endpointReceiveBuffer()
{
    const int fd = Winsock::Testing::DescriptorOf(Form1->NMUDP1->Socket());
    int bytes = -1;
    socklen_t size = sizeof bytes;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0)
        return -1;
    return bytes;
}

std::string numberedText(long number, std::size_t size)
{
    std::string text = format("line %08ld ", number);
    for (std::size_t i = 0; text.size() < size; ++i)
        text += static_cast<char>('a' + i % 26);
    text.resize(size);
    return text;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    // An even count takes the upper of the two middle values: 1, 2, 3, 4 gives index 2, so 3. The
    // partial sort reorders only this function's copy.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void summary(const std::string& benchmark, const std::string& text)
{
    std::printf("summary: %s: %s\n", benchmark.c_str(), text.c_str());
    std::fflush(stdout);
}

void row(const std::string& figure, const std::string& ours, const std::string& reference,
         const std::string& ratio, const std::string& goal)
{
    std::string line = "row:";
    for (std::string cell : {figure, ours, reference, ratio, goal}) {
        std::replace(cell.begin(), cell.end(), '|', '/');
        line += " " + (cell.empty() ? std::string("-") : cell) + " |";
    }
    // Drops the last cell's " |", so cells a, b, an empty one, c and d print as "row: a | b | - |
    // c | d".
    line.pop_back();
    line.pop_back();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string format(const char* fmt, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    const int length = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have, so a longer text is cut to the 1023
    // bytes that fit; a formatting error gives an empty string.
    return length < 0 ? std::string()
                      : std::string(buffer, std::min<std::size_t>(length, sizeof buffer - 1));
}

// The thread starts in this initializer and uses the atomics at once, so m_thread must stay the
// last member declared.
Sender::Sender(std::uint16_t port, long count, long rate, std::size_t size, bool ipv6)
    : m_thread([this, port, count, rate, size, ipv6] { run(port, count, rate, size, ipv6); })
{
}

// The stop flag is read once per datagram, so the join can last until the next due time, up to a
// second at a rate of 1.
Sender::~Sender()
{
    stop();
    m_thread.join();
}

void Sender::run(std::uint16_t port, long count, long rate, std::size_t size, bool ipv6)
{
    // Wake-ups as close to the due time as the kernel allows, for an even pace.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); // coarser pacing is still load
    long sent = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        PlainSocket socket(ipv6);
        for (long i = 0; (count < 0 || i < count) && !m_stop; ++i) {
            // Due times count from the start, so delays do not add up: at rate 1000, datagram 250
            // is due at 250 ms. A sender that is behind does not sleep until it has caught up.
            if (rate > 0) {
                // The pace is the load under test, not a wait for anything.
                std::this_thread::sleep_until(start
                                              + std::chrono::nanoseconds(i * 1'000'000'000LL / rate));
            }
            const std::string message = numberedText(i, size);
            if (socket.sendTo(port, message.data(), message.size()))
                ++sent;
        }
    } catch (const std::exception& e) {
        // An exception leaving the thread's function would end the program. After this the totals
        // are still published, so a waiting pump sees the sender finish.
        std::fprintf(stderr, "sender: %s\n", e.what());
    }
    m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Has to be read on this thread, whose clock it is.
    m_cpuNs = threadCpuNs();
    m_sent = sent;
    // Set last, so whoever sees done also sees the final totals.
    m_done = true;
}

bool pumpUntilSettled(const Sender& sender, const ReceiveCounter& received,
                      std::chrono::milliseconds quiet, std::chrono::milliseconds deadline)
{
    // No count equals -1, so the first check starts the quiet period.
    long seen = -1;
    auto lastChange = std::chrono::steady_clock::now();
    return pumpUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            if (received.count() != seen) {
                seen = received.count();
                lastChange = now;
            }
            // Done is tested first because sent stays 0 until the end and would match at once. If
            // 1000 left and 990 arrived, the wait ends once the count has stood still for quiet.
            return sender.done() && (seen >= sender.sent() || now - lastChange >= quiet);
        },
        deadline);
}

} // namespace Bench
