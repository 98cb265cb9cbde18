#pragma once

// Work done one job at a time, in the order asked, on a thread of its own: for writes that wait
// for the disk, which the window's thread must never do. Every job asked for is done before the
// queue is destroyed. Plain C++. A job runs on the queue's thread and must touch nothing but what
// it owns or what is guarded for it; whatever it raises is dropped.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TWriteQueue {
public:
    TWriteQueue() = default;
    // Waits for every job asked for, then ends the thread.
    ~TWriteQueue();
    TWriteQueue(const TWriteQueue&) = delete;
    TWriteQueue& operator=(const TWriteQueue&) = delete;

    // Asks for job after those already asked for; the thread starts with the first. Any thread.
    void Post(std::function<void()> job);

    // Returns once every job asked for before the call is done. Any thread but the queue's.
    void Wait();

private:
    void run();

    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<std::function<void()>> FJobs;
    bool FBusy = false;
    bool FEnding = false;
    std::thread FThread;
};
