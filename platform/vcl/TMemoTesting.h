#pragma once

// A seam that lets tests and benchmarks watch the memo's inserts. Nothing in the program uses it.

#include <cstdint>
#include <functional>

class TMemo;

namespace TMemoTesting {

// One insert into the memo: what it put in and what it cost, the removal of the oldest lines and
// the scroll to the end included.
struct Insert {
    int lines = 0;
    int characters = 0;
    std::int64_t cpuNs = 0;  // CPU time of the main thread
    std::int64_t wallNs = 0; // wall-clock time
};

// Calls observer on the main thread right after each insert into memo; an empty function stops
// that. Main thread only; fails never.
void ObserveInserts(TMemo& memo, std::function<void(const Insert&)> observer);

} // namespace TMemoTesting
