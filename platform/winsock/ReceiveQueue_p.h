#pragma once

// The datagrams a socket's reading thread has taken from the kernel and recvfrom has not taken
// yet, bounded by bytes: when full it pauses, and the kernel's buffer holds what follows; it
// resumes once the reader has taken it down to three quarters of the bound.

#include "platform/winsock/WinsockInternal_p.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Winsock::Internal {

// What a queued datagram costs beside its bytes: its record and the allocator's share.
constexpr std::size_t kQueuedOverhead = 64;

class ReceiveQueue {
public:
    // A datagram, or an error the system reported in its place.
    struct Item {
        Endpoint from;
        int error = 0;          // an errno value; then the rest is empty
        std::size_t length = 0; // the datagram's whole length, as the system reported it
        std::size_t kept = 0;   // how many of its bytes data holds
        std::unique_ptr<char[]> data;
    };

    struct Counts {
        std::size_t datagrams = 0;
        std::size_t bytes = 0; // as the bound counts them
        bool paused = false;
    };

    // bytes: the bound; each item counts its kept bytes and kQueuedOverhead.
    explicit ReceiveQueue(std::size_t bytes);
    ReceiveQueue(const ReceiveQueue&) = delete;
    ReceiveQueue& operator=(const ReceiveQueue&) = delete;

    // Moves the items of batch to the back, in their order, and empties batch. The queue pauses
    // once it holds the bound or more, so it ends at most one batch past it. Any thread.
    void append(std::vector<Item>& batch);

    // Queues an error. It pauses the queue until it has been taken, so that a lasting error is
    // reported once per take rather than queued without end. Any thread.
    void appendError(int error);

    // Takes the oldest item into out; false when there is none. resumed tells whether this take
    // ended a pause. Any thread.
    bool take(Item& out, bool& resumed);

    bool empty() const;
    bool paused() const;
    Counts counts() const;

    // Waits up to deadline for the queue to pause; returns whether it has.
    bool awaitPaused(std::chrono::milliseconds deadline) const;

private:
    const std::size_t FBound;
    mutable std::mutex FMutex;
    mutable std::condition_variable FPausedChanged;
    std::deque<Item> FItems;
    std::size_t FBytes = 0;
    std::size_t FErrors = 0;
    bool FPaused = false;
};

} // namespace Winsock::Internal
