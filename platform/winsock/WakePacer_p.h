#pragma once

// When the thread that receives is told that a datagram waits: once, and again only after it
// received; and at most once per interval, since one wake-up of a window's thread costs more than
// a datagram's own work and a window shows no faster. A notification that comes sooner is held
// back to the end of the interval and then covers whatever arrived meanwhile.

#include <chrono>
#include <functional>
#include <mutex>

namespace Winsock::Internal {

class WakePacer {
public:
    using Clock = std::chrono::steady_clock;
    using Notify = std::function<void()>;
    // Whether something waits to be received. Called with the pacer's lock held, so the answer and
    // the pacer's state are read together; it must not call back into the pacer.
    using Waiting = std::function<bool()>;

    WakePacer(Waiting waiting, std::chrono::nanoseconds interval);
    WakePacer(const WakePacer&) = delete;
    WakePacer& operator=(const WakePacer&) = delete;

    // Each call below returns the notification that is due now, or an empty one; the caller calls
    // it after the return, with no lock held. Any thread.

    // From now on notifications go to notify; one is due at once when something waits.
    Notify arm(Notify notify);
    // No notification from now on, until arm.
    void disarm();
    // After a receive: when the last notification was outstanding, the next is due now if
    // something waits, else at the next arrival.
    Notify rearm();
    // Something arrived (or the interval held back may have passed): the notification, when one
    // is due and the interval allows it.
    Notify arrived(Clock::time_point now);

    // When a notification held back is due; Clock::time_point::max() when none is.
    Clock::time_point heldUntil() const;

private:
    const Waiting FWaiting;
    const std::chrono::nanoseconds FInterval;
    mutable std::mutex FMutex;
    Notify FNotify;
    bool FArmed = false; // the next notification is due when something waits
    bool FHeld = false;  // armed and due, but held back to FLast + FInterval
    Clock::time_point FLast;
};

} // namespace Winsock::Internal
