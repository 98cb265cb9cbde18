#pragma once

// A seam that lets tests and benchmarks watch the memo's inserts. Nothing in the program uses it.

#include <functional>
#include <string>
#include <vector>

class TMemo;

namespace TMemoTesting {

// What one insert into the memo put in.
struct Insert {
    int lines = 0;
    int characters = 0;
};

// Called on the main thread around each insert into the memo: begin right before it, end right
// after it, the removal of the oldest lines and the scroll to the end included. Either may be
// empty. What an insert costs is the watcher's to measure, with its own clocks.
struct InsertObserver {
    std::function<void()> begin;
    std::function<void(const Insert&)> end;
};

// Watches memo's inserts with observer; an empty observer stops that. Main thread only; fails
// never.
void ObserveInserts(TMemo& memo, InsertObserver observer);

// The labels that memo's column of times shows for the lines in view, top to bottom; none while
// it is hidden. Puts every added line in first. Main thread only.
std::vector<std::string> ShownTimes(TMemo& memo);

} // namespace TMemoTesting
