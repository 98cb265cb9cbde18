// One notification at a time, at most one per interval.

#include "platform/winsock/WakePacer_p.h"

#include <utility>

namespace Winsock::Internal {

WakePacer::WakePacer(Waiting waiting, std::chrono::nanoseconds interval)
    : FWaiting(std::move(waiting))
    , FInterval(interval)
{
}

WakePacer::Notify WakePacer::arm(Notify notify)
{
    std::lock_guard lock(FMutex);
    FNotify = std::move(notify);
    FHeld = false;
    // When something already waits the pacer starts unarmed, because the notification returned
    // here is then the outstanding one.
    FArmed = !FWaiting();
    return FArmed ? Notify{} : FNotify;
}

void WakePacer::disarm()
{
    std::lock_guard lock(FMutex);
    FNotify = {};
    FArmed = false;
    FHeld = false;
}

WakePacer::Notify WakePacer::rearm()
{
    std::lock_guard lock(FMutex);
    if (!FNotify || FArmed)
        return {};
    if (!FWaiting()) {
        FArmed = true;
        return {};
    }
    return FNotify;
}

WakePacer::Notify WakePacer::arrived(Clock::time_point now)
{
    std::lock_guard lock(FMutex);
    if (!FArmed || !FWaiting()) {
        // Taken meanwhile without a notification: nothing is held back any more.
        FHeld = false;
        return {};
    }
    // With FLast at 100 ms and an interval of 16 ms, an arrival at 110 ms is held and heldUntil
    // gives 116 ms; a call at exactly 116 ms passes. FArmed stays true meanwhile, so that later
    // call can still deliver.
    if (now < FLast + FInterval) {
        FHeld = true;
        return {};
    }
    // Unarmed from here, so later arrivals return nothing until rearm or arm.
    FArmed = false;
    FHeld = false;
    FLast = now;
    return FNotify;
}

WakePacer::Clock::time_point WakePacer::heldUntil() const
{
    std::lock_guard lock(FMutex);
    return FHeld ? FLast + FInterval : Clock::time_point::max();
}

} // namespace Winsock::Internal
