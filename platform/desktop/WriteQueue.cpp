/*
 * Runs posted jobs in order on one worker thread, started by the first Post. FMutex guards the
 * queue and both flags but is released while a job runs; FChanged wakes the worker for work or
 * ending, and waiters for idleness.
 */
#include "platform/desktop/WriteQueue.h"

#include <utility>

TWriteQueue::~TWriteQueue()
{
    {
        const std::lock_guard lock(FMutex);
        FEnding = true;
    }
    FChanged.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TWriteQueue::Post(std::function<void()> job)
{
    {
        const std::lock_guard lock(FMutex);
        FJobs.push_back(std::move(job));
        // Checked under the lock, so two posters cannot both start a thread.
        if (!FThread.joinable())
            FThread = std::thread([this] { run(); });
    }
    FChanged.notify_all();
}

void TWriteQueue::Wait()
{
    std::unique_lock lock(FMutex);
    // A running job has already left FJobs, so FBusy must be checked too.
    FChanged.wait(lock, [this] { return FJobs.empty() && !FBusy; });
}

void TWriteQueue::run()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        FChanged.wait(lock, [this] { return !FJobs.empty() || FEnding; });
        if (FJobs.empty())
            return; // ending, and nothing left to do
        std::function<void()> job = std::move(FJobs.front());
        FJobs.pop_front();
        FBusy = true;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job reports its own failures; one that escapes must not end the program.
        }
        lock.lock();
        FBusy = false;
        FChanged.notify_all();
    }
}
