// A socket's queue of datagrams read ahead, bounded by bytes.

#include "platform/winsock/ReceiveQueue_p.h"

#include <utility>

namespace Winsock::Internal {

ReceiveQueue::ReceiveQueue(std::size_t bytes)
    : FBound(bytes)
{
}

void ReceiveQueue::append(std::vector<Item>& batch)
{
    {
        std::lock_guard lock(FMutex);
        for (Item& item : batch) {
            // Must mirror what take subtracts, or FBytes drifts away from the items held.
            FBytes += item.kept + kQueuedOverhead;
            FItems.push_back(std::move(item));
        }
        // Items go in even while paused; only the change from running to paused wakes the waiters.
        if (FBytes < FBound || FPaused) {
            batch.clear();
            return;
        }
        FPaused = true;
    }
    batch.clear();
    FPausedChanged.notify_all();
}

void ReceiveQueue::appendError(int error)
{
    {
        std::lock_guard lock(FMutex);
        FItems.push_back({{}, error, 0, 0, nullptr});
        FBytes += kQueuedOverhead;
        ++FErrors;
        FPaused = true;
    }
    FPausedChanged.notify_all();
}

bool ReceiveQueue::take(Item& out, bool& resumed)
{
    resumed = false;
    std::lock_guard lock(FMutex);
    if (FItems.empty())
        return false;
    out = std::move(FItems.front());
    FItems.pop_front();
    // An error has kept 0, so this takes off exactly the kQueuedOverhead that appendError added.
    FBytes -= out.kept + kQueuedOverhead;
    if (out.error != 0)
        --FErrors;
    // The gap between the two limits stops the queue flipping at every take: with a bound of 65536
    // it pauses there and resumes at 49152. A queued error holds the pause however few bytes are
    // left.
    if (FPaused && FErrors == 0 && FBytes <= FBound / 4 * 3) {
        FPaused = false;
        resumed = true;
    }
    return true;
}

bool ReceiveQueue::empty() const
{
    std::lock_guard lock(FMutex);
    return FItems.empty();
}

bool ReceiveQueue::paused() const
{
    std::lock_guard lock(FMutex);
    return FPaused;
}

ReceiveQueue::Counts ReceiveQueue::counts() const
{
    std::lock_guard lock(FMutex);
    return {FItems.size(), FBytes, FPaused};
}

bool ReceiveQueue::awaitPaused(std::chrono::milliseconds deadline) const
{
    std::unique_lock lock(FMutex);
    // The predicate is tested before waiting too, so a queue already paused returns at once.
    return FPausedChanged.wait_for(lock, deadline, [this] { return FPaused; });
}

} // namespace Winsock::Internal
