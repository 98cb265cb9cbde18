// The reading thread's rest after a read: none after a quiet spell, the shortest for a fast stream
// or a burst, a long one only for a steady slow stream, and never a long one when a burst follows.

#include "platform/winsock/ReadPace_p.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace WinsockTests {
namespace {

using Winsock::Internal::ReadPace;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

struct Read {
    microseconds gap; // since the read before
    std::size_t count;
};

// Reads that keep one pace: n reads of count datagrams, each gap apart.
std::vector<Read> steady(int n, microseconds gap, std::size_t count = 1)
{
    return std::vector<Read>(static_cast<std::size_t>(n), Read{gap, count});
}

// A sender that keeps its pace on average but sends in clumps: n times a read of the clump's first
// datagram a tick after the last clump, then one of the rest after the shortest rest.
std::vector<Read> clumps(int n, microseconds tick, std::size_t perClump)
{
    std::vector<Read> reads;
    for (int i = 0; i < n; ++i) {
        reads.push_back({tick - ReadPace::kShortestRest, 1});
        reads.push_back({ReadPace::kShortestRest, perClump - 1});
    }
    return reads;
}

std::vector<Read> operator+(std::vector<Read> a, const std::vector<Read>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct PaceCase {
    std::string name;
    std::vector<Read> reads;
    nanoseconds rest; // after the last read
};

class ReadPaceTest : public testing::TestWithParam<PaceCase> {};

TEST_P(ReadPaceTest, RestsAfterTheLastRead)
{
    const PaceCase& c = GetParam();
    ReadPace pace;
    // The first read comes long after the clock's start, as on a running system.
    auto at = ReadPace::Clock::time_point{} + std::chrono::hours(1);
    nanoseconds rest{-1};
    for (const Read& read : c.reads) {
        at += read.gap;
        rest = pace.afterRead(at, read.count);
    }
    EXPECT_EQ(rest, c.rest);
}

const microseconds kShort = ReadPace::kShortestRest;
const nanoseconds kLongest = ReadPace::kLongestRest;
// The first read of a stream comes after a quiet spell; the ones after it set the pace.
constexpr int kSteady = static_cast<int>(ReadPace::kSteadyReads) + 1;

INSTANTIATE_TEST_SUITE_P(
    Paces, ReadPaceTest,
    testing::Values(
        PaceCase{"FirstRead", {{microseconds(10), 1}}, nanoseconds::zero()},
        PaceCase{"AfterAQuietSpell", steady(20, microseconds(300)) + steady(1, milliseconds(5)),
                 nanoseconds::zero()},
        PaceCase{"SlowerThanTheLongestRest", steady(20, milliseconds(10)), nanoseconds::zero()},
        PaceCase{"FastStream", steady(20, microseconds(100)), kShort},
        PaceCase{"Burst", steady(20, microseconds(200), 64), kShort},
        PaceCase{"SlowButNotYetSteady", steady(kSteady - 1, microseconds(1000)), kShort},
        PaceCase{"SteadyAt5000", steady(kSteady, microseconds(200)), kLongest},
        PaceCase{"SteadyAt1000InFours", steady(kSteady, microseconds(4000), 4), kLongest},
        // Five datagrams a millisecond: each clump's second read looks fast.
        PaceCase{"SteadyAt5000InClumps", clumps(kSteady, microseconds(1000), 5), kLongest},
        PaceCase{"ClumpsKeepTheLongRest",
                 clumps(kSteady, microseconds(1000), 5) + steady(3, microseconds(4000), 20) +
                     steady(1, microseconds(4000), 25),
                 kLongest},
        PaceCase{"FasterAfterALongRest",
                 clumps(kSteady, microseconds(1000), 5) + steady(1, microseconds(4000), 40),
                 kShort},
        PaceCase{"FastStreamInClumps", clumps(20, microseconds(1000), 20), kShort},
        PaceCase{"BurstAfterASteadyStream",
                 steady(2 * kSteady, microseconds(1000)) + steady(1, microseconds(4000), 256),
                 kShort},
        // A sender held up twice in the midst of a burst is no steady stream.
        PaceCase{"SenderHeldUpInABurst",
                 steady(20, microseconds(200), 64) + steady(2, microseconds(300)) +
                     steady(1, microseconds(200), 64) + steady(3, microseconds(300)),
                 kShort}),
    [](const testing::TestParamInfo<PaceCase>& info) { return info.param.name; });

} // namespace
} // namespace WinsockTests
