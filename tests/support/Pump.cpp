/*
 * Runs the Qt event loop one pass at a time and tests a condition between passes; the fence is the
 * same wait, with a queued call setting its condition.
 */
#include "tests/support/Pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace TestSupport {

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Less than a millisecond left truncates to zero and ends the wait, after one last test of
        // the condition.
        if (left.count() <= 0)
            return condition();
        // Blocks until an event arrives; the timer makes sure one does by the deadline.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(left);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool PumpUpToFence(std::chrono::milliseconds deadline)
{
    bool reached = false;
    QObject marker;
    // If the wait times out, destroying marker drops the call still queued, so it cannot write to
    // reached after this returns.
    QMetaObject::invokeMethod(
        &marker, [&reached] { reached = true; }, Qt::QueuedConnection);
    return PumpUntil([&reached] { return reached; }, deadline);
}

} // namespace TestSupport
