// Reading ahead on a helper thread per watched socket: batches of datagrams into a queue bounded
// by bytes, and one notification at a time.

#include "platform/winsock/ReadAhead.h"

#include "platform/winsock/SystemCalls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace Winsock::Internal {

namespace {

// One slot per datagram of a batch, as large as the largest IPv4 datagram, so none is cut.
constexpr std::size_t kSlotBytes = 64 * 1024;

std::atomic<std::size_t>& limit()
{
    static std::atomic<std::size_t> bytes{kReadAheadBytes};
    return bytes;
}

std::size_t resumeAt()
{
    const std::size_t bound = limit().load();
    return bound == kReadAheadBytes ? kReadAheadResume : bound / 4 * 3;
}

} // namespace

void ReadAhead::setLimit(std::size_t bytes) { limit() = bytes == 0 ? kReadAheadBytes : bytes; }

ReadAhead::ReadAhead(int fd)
    : m_fd(fd)
{
}

ReadAhead::~ReadAhead()
{
    stop();
    if (m_wakeFd >= 0)
        Host::closeDescriptor(m_wakeFd);
}

int ReadAhead::start(Notify notify)
{
    if (m_wakeFd < 0) {
        if (const int error = Host::openWakeup(m_wakeFd))
            return error;
    }
    bool launch = false;
    Notify now;
    {
        std::lock_guard lock(m_mutex);
        m_notify = std::move(notify);
        launch = !m_running;
        m_running = true;
        m_armed = m_queue.empty();
        if (!m_armed)
            now = m_notify;
    }
    if (launch) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            std::lock_guard lock(m_mutex);
            m_running = false;
            m_armed = false;
            m_notify = {};
            return e.code().value();
        }
    }
    if (now)
        now();
    return 0;
}

void ReadAhead::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return;
        m_running = false;
        m_stopping = true;
        m_armed = false;
        m_notify = {};
    }
    Host::signalWakeup(m_wakeFd);
    m_thread.join();
    std::lock_guard lock(m_mutex);
    m_stopping = false;
}

void ReadAhead::run()
{
    // Each wake-up is a few microseconds of work, and a wait of milliseconds for a processor can
    // let a user's receive buffer overflow.
    Host::preferPromptWakeUps();
    // Untouched until a datagram lands in it, so only the slots in use become resident.
    const std::unique_ptr<char[]> landing(new char[Host::kBatchLimit * kSlotBytes]);
    for (;;) {
        bool paused = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            paused = m_paused;
        }
        // While paused only a wake-up counts: the kernel's buffer holds what arrives meanwhile.
        const int error = Host::waitReadable(paused ? -1 : m_fd, m_wakeFd);
        if (error != 0) {
            // The wait itself failed (out of memory): report it where the next datagram would be.
            Notify notify;
            {
                std::lock_guard lock(m_mutex);
                queueError(error);
                notify = dueNotification();
            }
            if (notify)
                notify();
            continue;
        }
        if (!paused)
            readBatch(landing.get());
    }
}

void ReadAhead::readBatch(char* landing)
{
    std::array<Host::BatchEntry, Host::kBatchLimit> entries;
    Notify notify;
    {
        std::lock_guard reading(m_reading);
        std::size_t count = 0;
        const int error =
            Host::receiveBatch(m_fd, landing, kSlotBytes, entries.data(), entries.size(), count);
        // Even while stopping: what was read stays, in order, for recvfrom.
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < count; ++i) {
            const Host::BatchEntry& entry = entries[i];
            // The slot holds the whole datagram: none is longer than a slot.
            const std::size_t kept = std::min(entry.length, kSlotBytes);
            auto data = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(kept, 1));
            std::memcpy(data.get(), landing + i * kSlotBytes, kept);
            m_queue.push_back({entry.from, 0, entry.length, std::move(data)});
            m_bytes += kept + kQueuedOverhead;
        }
        if (error != 0)
            queueError(error);
        if (m_bytes >= limit().load()) {
            m_paused = true;
            m_pausedChanged.notify_all();
        }
        notify = dueNotification();
    }
    if (notify)
        notify();
}

void ReadAhead::queueError(int error)
{
    m_queue.push_back({{}, error, 0, nullptr});
    m_bytes += kQueuedOverhead;
    ++m_errorsQueued;
    // An error waits for its reader before reading goes on, so a lasting one cannot spin.
    m_paused = true;
}

ReadAhead::Notify ReadAhead::dueNotification()
{
    if (!m_armed || m_queue.empty())
        return {};
    m_armed = false;
    return m_notify;
}

bool ReadAhead::takeQueued(Queued& out)
{
    bool resume = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty())
            return false;
        out = std::move(m_queue.front());
        m_queue.pop_front();
        m_bytes -= std::min(out.length, kSlotBytes) + kQueuedOverhead;
        if (out.error != 0)
            --m_errorsQueued;
        if (m_paused && m_errorsQueued == 0 && m_bytes <= resumeAt()) {
            m_paused = false;
            resume = m_running;
        }
    }
    if (resume)
        Host::signalWakeup(m_wakeFd);
    return true;
}

int ReadAhead::receive(char* buf, std::size_t len, Endpoint& from, std::size_t& fullLength)
{
    Queued item;
    if (!takeQueued(item)) {
        {
            // While reading ahead, the helper thread alone reads the socket: a second reader would
            // have to hold it off, and on a busy machine each hand-over of the socket costs a
            // wait for a processor. FD_READ is posted only once a datagram is queued.
            std::lock_guard lock(m_mutex);
            if (m_running)
                return EWOULDBLOCK;
        }
        // Stopped: read the socket itself, after the last batch of a thread that is ending.
        std::lock_guard reading(m_reading);
        if (!takeQueued(item))
            return Host::receiveFrom(m_fd, buf, len, from, fullLength);
    }
    if (item.error != 0)
        return item.error;
    from = item.from;
    fullLength = item.length;
    if (len > 0)
        std::memcpy(buf, item.data.get(), std::min(len, item.length));
    return 0;
}

void ReadAhead::rearm()
{
    Notify notify;
    {
        std::lock_guard lock(m_mutex);
        if (!m_running || m_armed)
            return;
        if (m_queue.empty()) {
            m_armed = true;
            return;
        }
        notify = m_notify;
    }
    notify();
}

bool ReadAhead::awaitPaused(std::chrono::milliseconds deadline) const
{
    std::unique_lock lock(m_mutex);
    return m_pausedChanged.wait_for(lock, deadline, [this] { return m_paused; });
}

ReadAhead::Counts ReadAhead::counts() const
{
    std::lock_guard lock(m_mutex);
    return {m_queue.size(), m_bytes, m_paused};
}

} // namespace Winsock::Internal
