#pragma once

// Reading ahead: while FD_READ is selected, one reading thread per socket drains the kernel's
// receive buffer into a queue of whole datagrams (ReceiveQueue_p.h), so that a busy main thread
// never leaves that buffer to overflow. A user's buffer is what the system allows (a few hundred
// kilobytes on a stock system), which a full-speed sender fills in a few milliseconds. The
// thread tells the main thread through a WakePacer (WakePacer_p.h). recvfrom takes from the queue
// first.

#include "platform/winsock/ReceiveQueue_p.h"
#include "platform/winsock/WakePacer_p.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace Winsock::Internal {

// The most one socket's queue holds unless a test sets another bound.
constexpr std::size_t kReadAheadBytes = 64 * 1024 * 1024;

class ReadAhead {
public:
    using Notify = WakePacer::Notify;

    // Reads fd, which stays the caller's; bytes bounds the queue (ReceiveQueue).
    ReadAhead(int fd, std::size_t bytes);
    // Stops reading ahead and discards the queue. Not on the reading thread.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Reads ahead on the reading thread (started now, or the one already running) and arms
    // notification with notify: it is called once when a datagram waits (at once, on the calling
    // thread, when one is queued already; otherwise on the reading thread) and again only after
    // rearm. Returns 0 or the errno value of a failure to start, with no thread left running.
    // Main thread.
    int start(Notify notify);

    // Stops reading ahead and notifying; returns once the reading thread has ended. What is
    // queued stays for receive. Not on the reading thread.
    void stop();

    // Takes the oldest datagram from the queue. While reading ahead, an empty queue fails with
    // EWOULDBLOCK; once stopped, the socket itself is read after the queue, so order holds. As
    // Host::receiveFrom; an error the kernel reported while reading ahead comes back in its place
    // among the datagrams. Any thread.
    int receive(char* buf, std::size_t len, Endpoint& from, std::size_t& fullLength);

    // After a receive: when a notification was outstanding, the next is due now if a datagram is
    // queued, else at the next one to arrive. Any thread.
    void rearm();

    ReceiveQueue::Counts counts() const { return FQueue.counts(); }

    // Waits until reading ahead has paused for a full queue, at most for deadline; returns whether
    // it has. For tests.
    bool awaitPaused(std::chrono::milliseconds deadline) const
    {
        return FQueue.awaitPaused(deadline);
    }

private:
    void run();
    // Reads what waits, a bounded number of batches, into the queue; returns how many datagrams.
    std::size_t drain(char* landing, std::vector<ReceiveQueue::Item>& batch);

    const int FFd;
    ReceiveQueue FQueue;
    WakePacer FPacer;
    int FWakeFd = -1;     // wakes the reading thread: to stop, or to resume after a pause
    const int FWakeError; // why FWakeFd could not be opened, reported by start
    std::thread FThread;
    std::atomic<bool> FStopping{false};
    // True from start until stop has joined the thread: receive reads the socket itself only
    // once no batch can join the queue any more.
    std::atomic<bool> FRunning{false};
};

} // namespace Winsock::Internal
