// Reading ahead on helper threads per watched socket: batches of datagrams into a queue bounded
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

// A receive gives the helper threads the processor while the kernel holds at least this share of
// the socket's buffer (its bound divided by kBehindShare), for at most kGiveWayAtMost; then not
// again until as long has passed, so the caller keeps at least half of its time. The kernel's
// count is read only when the helper threads last took all that waited kBehindAfter ago or more,
// and then at most once per kBehindCheckEvery.
constexpr std::size_t kBehindShare = 8;
constexpr std::chrono::milliseconds kGiveWayAtMost{2};
constexpr std::chrono::microseconds kBehindAfter{500};
constexpr std::chrono::microseconds kBehindCheckEvery{100};

// The helper threads wake the notified thread at most once per kWakeEvery: a datagram that comes
// sooner is notified at the end of that time, together with those that follow it. One wake-up of
// a window's thread costs more than a datagram's own work, and a window shows no faster.
constexpr std::chrono::milliseconds kWakeEvery{1};

// Helper threads per socket where the process may use two processors or more, each kept to
// processors of its own. Whenever the other processors are busy, a socket's wake-up puts the
// thread it wakes on the processor that delivered the datagram, which on one machine is the
// sender's; there the thread waits for the sender's turn to end, up to a scheduler tick, while the
// kernel's buffer fills. Of two threads that share no processor, one is always elsewhere: each
// datagram wakes both, and whichever runs first takes it.
constexpr std::size_t kReaders = 2;

std::atomic<std::size_t>& limit()
{
    static std::atomic<std::size_t> bytes{kReadAheadBytes};
    return bytes;
}

std::size_t resumeAt() { return limit().load() / 4 * 3; }

} // namespace

void ReadAhead::setLimit(std::size_t bytes) { limit() = bytes == 0 ? kReadAheadBytes : bytes; }

ReadAhead::ReadAhead(int fd)
    : FFd(fd)
{
}

ReadAhead::~ReadAhead()
{
    stop();
    for (const Reader& reader : FReaders)
        Host::closeDescriptor(reader.wakeFd);
}

int ReadAhead::prepareReaders()
{
    std::vector<int> processors;
    // Where the processors are unknown or too few, one thread goes wherever the scheduler puts it.
    if (Host::allowedProcessors(processors) != 0 || processors.size() < kReaders)
        processors.clear();
    std::vector<Reader> readers(processors.empty() ? 1 : kReaders);
    // Every kReaders-th processor to each thread: each processor is one thread's only.
    for (std::size_t i = 0; i < processors.size(); ++i)
        readers[i % kReaders].processors.push_back(processors[i]);
    for (std::size_t i = 0; i < readers.size(); ++i) {
        if (const int error = Host::openWakeup(readers[i].wakeFd)) {
            for (std::size_t j = 0; j < i; ++j)
                Host::closeDescriptor(readers[j].wakeFd);
            return error;
        }
    }
    FReaders = std::move(readers);
    return 0;
}

void ReadAhead::wakeReaders()
{
    for (const Reader& reader : FReaders)
        Host::signalWakeup(reader.wakeFd);
}

int ReadAhead::start(Notify notify)
{
    if (FReaders.empty()) {
        if (const int error = prepareReaders())
            return error;
    }
    bool launch = false;
    Notify now;
    {
        std::lock_guard lock(FMutex);
        FNotify = std::move(notify);
        launch = !FRunning;
        FRunning = true;
        FArmed = FQueue.empty();
        if (!FArmed)
            now = FNotify;
    }
    if (launch) {
        for (Reader& reader : FReaders) {
            try {
                reader.thread = std::thread([this, &reader] { run(reader); });
            } catch (const std::system_error& e) {
                // The threads that started end again.
                stop();
                return e.code().value();
            }
            Host::nameThread(reader.thread, "read-ahead");
            // Best effort: where a processor was taken away meanwhile (a changed affinity), the
            // thread goes where the scheduler puts it, which works, with the odds of a late
            // wake-up.
            if (!reader.processors.empty())
                static_cast<void>(Host::keepThreadOn(reader.thread, reader.processors));
        }
    }
    if (now)
        now();
    return 0;
}

void ReadAhead::stop()
{
    {
        std::lock_guard lock(FMutex);
        if (!FRunning)
            return;
        FRunning = false;
        FStopping = true;
        FArmed = false;
        FNotify = {};
    }
    FCaughtUp.notify_all();
    wakeReaders();
    for (Reader& reader : FReaders) {
        if (reader.thread.joinable())
            reader.thread.join();
    }
    std::lock_guard lock(FMutex);
    FStopping = false;
}

void ReadAhead::run(const Reader& reader)
{
    // Each wake-up is a few microseconds of work, and a wait of milliseconds for a processor can
    // let a user's receive buffer overflow.
    Host::preferPromptWakeUps();
    // Untouched until a datagram lands in it, so only the slots in use become resident.
    const std::unique_ptr<char[]> landing(new char[Host::kBatchLimit * kSlotBytes]);
    for (;;) {
        bool paused = false;
        auto timeout = std::chrono::nanoseconds{-1};
        {
            std::lock_guard lock(FMutex);
            if (FStopping)
                return;
            paused = FPaused;
            if (FNotifyDeferred) {
                timeout = std::max(std::chrono::nanoseconds{0},
                                   FLastWake + kWakeEvery - std::chrono::steady_clock::now());
            }
        }
        // While paused only a wake-up counts: the kernel's buffer holds what arrives meanwhile.
        const int error = Host::waitReadable(paused ? -1 : FFd, reader.wakeFd, timeout);
        if (error != 0) {
            // The wait itself failed (out of memory): report it where the next datagram would be.
            Notify notify;
            {
                std::lock_guard lock(FMutex);
                queueError(error);
                notify = dueNotification();
            }
            if (notify)
                notify();
            continue;
        }
        if (!paused)
            readBatch(landing.get());
        else
            notifyWhenDue();
    }
}

void ReadAhead::notifyWhenDue()
{
    Notify notify;
    {
        std::lock_guard lock(FMutex);
        notify = wakeUpDue(std::chrono::steady_clock::now());
    }
    if (notify)
        notify();
}

ReadAhead::Notify ReadAhead::wakeUpDue(std::chrono::steady_clock::time_point now)
{
    FNotifyDeferred = false;
    if (!FArmed || FQueue.empty())
        return {};
    if (now < FLastWake + kWakeEvery) {
        FNotifyDeferred = true;
        return {};
    }
    FLastWake = now;
    return dueNotification();
}

void ReadAhead::readBatch(char* landing)
{
    std::array<Host::BatchEntry, Host::kBatchLimit> entries;
    Notify notify;
    bool caughtUp = false;
    {
        std::lock_guard reading(FReading);
        {
            // The other thread filled the queue, or met an error, while this one waited to read.
            std::lock_guard lock(FMutex);
            if (FPaused)
                return;
        }
        std::size_t count = 0;
        const int error =
            Host::receiveBatch(FFd, landing, kSlotBytes, entries.data(), entries.size(), count);
        // After the wait for the other thread: when this batch was read.
        const auto now = std::chrono::steady_clock::now();
        // Even while stopping: what was read stays, in order, for recvfrom.
        std::lock_guard lock(FMutex);
        for (std::size_t i = 0; i < count; ++i) {
            const Host::BatchEntry& entry = entries[i];
            // The slot holds the whole datagram: none is longer than a slot.
            const std::size_t kept = std::min(entry.length, kSlotBytes);
            auto data = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(kept, 1));
            std::memcpy(data.get(), landing + i * kSlotBytes, kept);
            FQueue.push_back({entry.from, 0, entry.length, std::move(data)});
            FBytes += kept + kQueuedOverhead;
        }
        if (error != 0)
            queueError(error);
        if (FBytes >= limit().load()) {
            FPaused = true;
            FPausedChanged.notify_all();
        }
        // A batch that was not full took all that waited: the reader has caught up.
        caughtUp = count < entries.size();
        if (caughtUp) {
            ++FCatchUps;
            FLastCatchUp = now;
        }
        notify = wakeUpDue(now);
    }
    if (caughtUp)
        FCaughtUp.notify_all();
    if (notify)
        notify();
}

void ReadAhead::queueError(int error)
{
    FQueue.push_back({{}, error, 0, nullptr});
    FBytes += kQueuedOverhead;
    ++FErrorsQueued;
    // An error waits for its reader before reading goes on, so a lasting one cannot spin.
    FPaused = true;
}

ReadAhead::Notify ReadAhead::dueNotification()
{
    if (!FArmed || FQueue.empty())
        return {};
    FArmed = false;
    return FNotify;
}

bool ReadAhead::takeQueued(Queued& out)
{
    bool resume = false;
    {
        std::lock_guard lock(FMutex);
        if (FQueue.empty())
            return false;
        out = std::move(FQueue.front());
        FQueue.pop_front();
        FBytes -= std::min(out.length, kSlotBytes) + kQueuedOverhead;
        if (out.error != 0)
            --FErrorsQueued;
        if (FPaused && FErrorsQueued == 0 && FBytes <= resumeAt()) {
            FPaused = false;
            resume = FRunning;
        }
    }
    if (resume)
        wakeReaders();
    return true;
}

void ReadAhead::giveWayWhileBehind()
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(FMutex);
        if (!FRunning || FPaused || now < FNextBehindCheck || now - FLastCatchUp < kBehindAfter)
            return;
        FNextBehindCheck = now + kBehindCheckEvery;
    }
    std::size_t held = 0;
    std::size_t bound = 0;
    // Unknown counts the same as no backlog: the caller goes on.
    if (Host::receiveBufferFill(FFd, held, bound) != 0 || held < bound / kBehindShare)
        return;
    std::unique_lock lock(FMutex);
    const std::uint64_t seen = FCatchUps;
    if (!FCaughtUp.wait_for(lock, kGiveWayAtMost,
                            [&] { return FCatchUps != seen || !FRunning || FPaused; }))
        FNextBehindCheck = std::chrono::steady_clock::now() + kGiveWayAtMost;
}

int ReadAhead::receive(char* buf, std::size_t len, Endpoint& from, std::size_t& fullLength)
{
    giveWayWhileBehind();
    Queued item;
    if (!takeQueued(item)) {
        {
            // While reading ahead, the helper threads alone read the socket: one more reader would
            // have to hold them off, and on a busy machine each hand-over of the socket costs a
            // wait for a processor. FD_READ is posted only once a datagram is queued.
            std::lock_guard lock(FMutex);
            if (FRunning)
                return EWOULDBLOCK;
        }
        // Stopped: read the socket itself, after the last batch of a thread that is ending.
        std::lock_guard reading(FReading);
        if (!takeQueued(item))
            return Host::receiveFrom(FFd, buf, len, from, fullLength);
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
        std::lock_guard lock(FMutex);
        if (!FRunning || FArmed)
            return;
        if (FQueue.empty()) {
            FArmed = true;
            return;
        }
        notify = FNotify;
    }
    notify();
}

bool ReadAhead::awaitPaused(std::chrono::milliseconds deadline) const
{
    std::unique_lock lock(FMutex);
    return FPausedChanged.wait_for(lock, deadline, [this] { return FPaused; });
}

ReadAhead::Counts ReadAhead::counts() const
{
    std::lock_guard lock(FMutex);
    return {FQueue.size(), FBytes, FPaused};
}

} // namespace Winsock::Internal
