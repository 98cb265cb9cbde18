#pragma once

// How long the reading thread leaves its socket alone after a read that found datagrams. A stream
// then costs one wake-up for several datagrams rather than one each; a burst is read at once.
// Used by the reading thread alone; no call fails.

#include <chrono>
#include <cstddef>

namespace Winsock::Internal {

class ReadPace {
public:
    using Clock = std::chrono::steady_clock;

    // Far less than a user's receive buffer lasts (several hundred datagrams, a millisecond or two
    // of a sender on the same machine going flat out).
    static constexpr std::chrono::microseconds kShortestRest{200};
    // Each datagram's share of the time at which a stream counts as slow (some 6,600 a second).
    static constexpr std::chrono::microseconds kSlowPace{150};
    // How many slow reads in a row make a steady stream.
    static constexpr std::size_t kSteadyReads = 8;
    // A steady slow stream's rest: about as long as a busy machine may keep the thread waiting for
    // a processor anyway, and less than a batch of datagrams takes to come at the slow pace. A pace
    // slower than that gets no rest, which would only add a wake-up.
    static constexpr std::chrono::milliseconds kLongestRest{4};

    // After a read of count (at least one) datagrams at the time at: how long to rest. A datagram
    // after a quiet spell gets no rest; a fast stream or a burst the shortest; a slow stream
    // kLongestRest, once it has kept its pace for kSteadyReads reads. A read that comes faster
    // than that pace ends the steady stream at once, and a sender held up for a moment in the
    // midst of a burst makes no steady stream, so a burst never waits long in the kernel.
    std::chrono::nanoseconds afterRead(Clock::time_point at, std::size_t count);

private:
    Clock::time_point FLastRead{}; // long ago: the first read gets no rest
    std::size_t FSlowReads = 0;
};

} // namespace Winsock::Internal
