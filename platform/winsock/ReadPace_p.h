#pragma once

// How long the reading thread leaves its socket alone after a read that found datagrams. A stream
// then costs one wake-up for several datagrams rather than one each; a burst is read at once.
// Used by the reading thread alone; no call fails.

#include <array>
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
    // How many reads in a row, slow on average, make a steady stream. A sender that keeps a pace
    // on average may still send in clumps (a timer of a millisecond, a few datagrams each tick):
    // one read of a clump looks fast, the reads around it slow.
    static constexpr std::size_t kSteadyReads = 8;
    // A steady slow stream's rest: about as long as a busy machine may keep the thread waiting for
    // a processor anyway, and less than a batch of datagrams takes to come at the slow pace. A pace
    // slower than that gets no rest, which would only add a wake-up.
    static constexpr std::chrono::milliseconds kLongestRest{4};

    // After a read of count (at least one) datagrams at the time at: how long to rest. A datagram
    // after a quiet spell gets no rest; a fast stream or a burst the shortest; a slow stream
    // kLongestRest, once its last kSteadyReads reads have kept its pace on average. A read after
    // a long rest that finds the pace faster ends the steady stream at once, and a sender held
    // up for a moment in the midst of a burst makes no steady stream (the burst's reads weigh in
    // the average), so a burst never waits long in the kernel.
    std::chrono::nanoseconds afterRead(Clock::time_point at, std::size_t count);

private:
    struct Read {
        Clock::duration since; // since the read before
        std::size_t count;
    };
    // Forgets the reads so far: the next kSteadyReads set the pace afresh.
    void forget();

    Clock::time_point FLastRead{}; // long ago: the first read gets no rest
    // The last kSteadyReads reads (FFilled of them), oldest overwritten first.
    std::array<Read, kSteadyReads> FReads{};
    std::size_t FFilled = 0;
    std::size_t FNext = 0;
    bool FSteady = false; // the last read was given kLongestRest
};

} // namespace Winsock::Internal
