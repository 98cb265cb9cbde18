#pragma once

// Reading ahead: while FD_READ is selected, helper threads of the socket drain the kernel's
// receive buffer into a queue of whole datagrams, so that a busy main thread never leaves that
// buffer to overflow. A user's buffer is what the system allows (a few hundred kilobytes on a
// stock system), which a full-speed sender fills in a few milliseconds. recvfrom takes from the
// queue first.

#include "platform/winsock/WinsockInternal.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Winsock::Internal {

// The most one socket's queue holds: each datagram counts its length and kQueuedOverhead. When
// full, reading ahead pauses (at most one batch past the bound) and the kernel's buffer takes
// over; it resumes once the main thread has taken the queue down to three quarters of the bound.
constexpr std::size_t kReadAheadBytes = 64 * 1024 * 1024;
// What a queued datagram costs beside its bytes: its record and the allocator's share.
constexpr std::size_t kQueuedOverhead = 64;

class ReadAhead {
public:
    using Notify = std::function<void()>;

    struct Counts {
        std::size_t datagrams = 0;
        std::size_t bytes = 0; // as the bound counts them
        bool paused = false;   // reading ahead waits for the main thread to take some
    };

    explicit ReadAhead(int fd);
    // Stops reading ahead and discards the queue; the descriptor stays open. Not on a helper
    // thread.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Reads ahead on helper threads (started now, or those already running) and arms
    // notification with notify: it is called once when a datagram waits (at once, on the calling
    // thread, when one is queued already; otherwise on a helper thread when one arrives) and
    // again only after rearm. Returns 0 or the errno value of a failure to start, with no thread
    // left running. Main thread.
    int start(Notify notify);

    // Stops reading ahead and notifying; returns once the helper threads have ended. What is
    // queued stays for receive. Not on a helper thread.
    void stop();

    // Takes the oldest datagram from the queue. While reading ahead, an empty queue fails with
    // EWOULDBLOCK; once stopped, the socket itself is read after the queue, so order holds. As
    // Host::receiveFrom; an error the kernel reported while reading ahead comes back in its place
    // among the datagrams. While the kernel's buffer fills because the helper threads are kept from
    // a processor, it first waits up to 2 ms for them to catch up. Any thread.
    int receive(char* buf, std::size_t len, Endpoint& from, std::size_t& fullLength);

    // After a receive: when a notification was outstanding, the next is due now if a datagram is
    // queued, else at the next one to arrive. Any thread.
    void rearm();

    Counts counts() const;

    // Waits until reading ahead has paused for a full queue, at most for deadline; returns whether
    // it has. For tests.
    bool awaitPaused(std::chrono::milliseconds deadline) const;

    // The bound of every queue from now on; 0 restores kReadAheadBytes. For tests.
    static void setLimit(std::size_t bytes);

private:
    struct Queued {
        Endpoint from;
        int error = 0; // an errno value reported in place of a datagram
        std::size_t length = 0;
        std::unique_ptr<char[]> data;
    };

    // A helper thread, with the descriptor that wakes it, and the processors it keeps to (none:
    // any).
    struct Reader {
        int wakeFd = -1;
        std::vector<int> processors;
        std::thread thread;
    };

    // Decides the helper threads and opens their wake-up descriptors; once.
    int prepareReaders();
    void wakeReaders();
    void run(const Reader& reader);
    void readBatch(char* landing);
    bool takeQueued(Queued& out);
    // The wait of receive: what overflows the kernel's buffer is lost, while the caller's work
    // can wait. The processor a helper thread waits for is most often the caller's own.
    void giveWayWhileBehind();
    // A helper thread's notification, when one is due: at once, or once kWakeEvery has passed
    // since its last.
    void notifyWhenDue();
    // With FMutex held.
    void queueError(int error);
    Notify dueNotification();
    Notify wakeUpDue(std::chrono::steady_clock::time_point now);

    const int FFd;
    // Fixed once prepared: each thread holds on to its own.
    std::vector<Reader> FReaders;
    // Held across every read from the socket: by a helper thread, and by receive once reading
    // ahead has stopped, so that batches join the queue in the order they were read and a
    // thread's last batch joins it before receive reads on.
    std::mutex FReading;
    // Guards everything below.
    mutable std::mutex FMutex;
    std::deque<Queued> FQueue;
    std::size_t FBytes = 0;
    std::size_t FErrorsQueued = 0;
    bool FRunning = false;
    bool FStopping = false;
    bool FPaused = false;
    mutable std::condition_variable FPausedChanged;
    std::uint64_t FCatchUps = 0; // batches that took all that waited
    std::chrono::steady_clock::time_point FLastCatchUp;
    std::condition_variable FCaughtUp;
    std::chrono::steady_clock::time_point FNextBehindCheck;
    bool FArmed = false; // notify is due at the next datagram; false while one is outstanding
    bool FNotifyDeferred = false; // due, held back until kWakeEvery after FLastWake
    std::chrono::steady_clock::time_point FLastWake;
    Notify FNotify;
};

} // namespace Winsock::Internal
