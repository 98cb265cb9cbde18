// The reading thread of a watched socket: bounded drains of the socket into its queue, and the
// main thread's notification through the pacer.

#include "platform/winsock/ReadAhead_p.h"

#include "platform/winsock/ReadPace_p.h"
#include "platform/winsock/SystemCalls_p.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace Winsock::Internal {

namespace {

// One slot per datagram of a batch, as large as the largest IPv4 datagram, so none is cut.
constexpr std::size_t kSlotBytes = 64 * 1024;

// The most batches one wake-up reads before the thread looks at its wake-up descriptor and the
// pacer again.
constexpr std::size_t kDrainBatches = 4;

// The main thread is woken at most once per kWakeEvery: one wake-up of a window's thread costs
// more than a datagram's own work, and a window shows no faster.
constexpr std::chrono::milliseconds kWakeEvery{1};

} // namespace

ReadAhead::ReadAhead(int fd, std::size_t bytes)
    : FFd(fd)
    , FQueue(bytes)
    , FPacer([this] { return !FQueue.empty(); }, kWakeEvery)
    , FWakeError(Host::openWakeup(FWakeFd))
{
}

ReadAhead::~ReadAhead()
{
    stop();
    if (FWakeFd >= 0)
        Host::closeDescriptor(FWakeFd);
}

int ReadAhead::start(Notify notify)
{
    if (FWakeError != 0)
        return FWakeError;
    if (!FRunning) {
        FStopping = false;
        // Before the thread reads anything: receive leaves the socket to it from now on.
        FRunning = true;
        try {
            FThread = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            FRunning = false;
            return e.code().value();
        }
        Host::nameThread(FThread, "read-ahead");
    }
    if (const Notify now = FPacer.arm(std::move(notify)))
        now();
    return 0;
}

void ReadAhead::stop()
{
    FPacer.disarm();
    if (!FThread.joinable())
        return;
    FStopping = true;
    Host::signalWakeup(FWakeFd);
    FThread.join();
    FRunning = false;
}

void ReadAhead::run()
{
    // Each wake-up is a few microseconds of work, and a wait of milliseconds for a processor can
    // let a user's receive buffer overflow.
    Host::preferPromptWakeUps();
    // Untouched until a datagram lands in it, so only the slots in use become resident.
    const std::unique_ptr<char[]> landing(new char[Host::kBatchLimit * kSlotBytes]);
    std::vector<ReceiveQueue::Item> batch;
    batch.reserve(Host::kBatchLimit);
    using Clock = WakePacer::Clock;
    auto restUntil = Clock::time_point::min();
    ReadPace pace;
    while (!FStopping) {
        const auto now = Clock::now();
        const bool resting = now < restUntil;
        const auto until =
            std::min(FPacer.heldUntil(), resting ? restUntil : Clock::time_point::max());
        const auto timeout =
            until == Clock::time_point::max()
                ? std::chrono::nanoseconds{-1}
                : std::max(std::chrono::nanoseconds{0}, std::chrono::nanoseconds{until - now});
        // While paused or resting only a wake-up counts: the kernel's buffer holds what arrives
        // meanwhile.
        const bool paused = FQueue.paused();
        if (const int error = Host::waitReadable(paused || resting ? -1 : FFd, FWakeFd, timeout)) {
            // The wait itself failed (out of memory): report it where the next datagram would be,
            // once; a queue that is paused already waits for the reader.
            if (!paused)
                FQueue.appendError(error);
        } else if (!paused && !FStopping) {
            if (const std::size_t read = drain(landing.get(), batch); read > 0) {
                const auto readAt = Clock::now();
                restUntil = readAt + pace.afterRead(readAt, read);
            }
        }
        if (const Notify notify = FPacer.arrived(Clock::now()))
            notify();
    }
}

std::size_t ReadAhead::drain(char* landing, std::vector<ReceiveQueue::Item>& batch)
{
    std::array<Host::BatchEntry, Host::kBatchLimit> entries;
    std::size_t read = 0;
    for (std::size_t round = 0; round < kDrainBatches; ++round) {
        std::size_t count = 0;
        const int error =
            Host::receiveBatch(FFd, landing, kSlotBytes, entries.data(), entries.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            // A slot holds the whole datagram, since none is longer; the length says what came.
            const std::size_t kept = std::min(entries[i].length, kSlotBytes);
            auto data = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(kept, 1));
            std::memcpy(data.get(), landing + i * kSlotBytes, kept);
            batch.push_back({entries[i].from, 0, entries[i].length, kept, std::move(data)});
        }
        read += count;
        FQueue.append(batch);
        if (error != 0) {
            FQueue.appendError(error);
            return read;
        }
        // A batch that was not full took all that waited.
        if (count < entries.size() || FQueue.paused())
            return read;
    }
    return read;
}

int ReadAhead::receive(char* buf, std::size_t len, Endpoint& from, std::size_t& fullLength)
{
    // Read before the queue: once stopped, no batch joins it after the take below.
    const bool running = FRunning;
    ReceiveQueue::Item item;
    bool resumed = false;
    if (!FQueue.take(item, resumed)) {
        // While reading ahead the reading thread alone reads the socket, and FD_READ is posted
        // only once a datagram is queued.
        if (running)
            return EWOULDBLOCK;
        return Host::receiveFrom(FFd, buf, len, from, fullLength);
    }
    if (resumed)
        Host::signalWakeup(FWakeFd);
    if (item.error != 0)
        return item.error;
    from = item.from;
    fullLength = item.length;
    if (len > 0)
        std::memcpy(buf, item.data.get(), std::min(len, item.kept));
    return 0;
}

void ReadAhead::rearm()
{
    if (const Notify notify = FPacer.rearm())
        notify();
}

} // namespace Winsock::Internal
