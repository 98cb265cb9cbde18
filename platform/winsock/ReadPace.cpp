/*
 * Turns the gap between reads into a rest before the next one. The gap per datagram settles the
 * clear cases at once, a quiet spell or a speed-up; other reads go into a ring whose average picks
 * one of two rests.
 */
#include "platform/winsock/ReadPace_p.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>

namespace Winsock::Internal {

std::chrono::nanoseconds ReadPace::afterRead(Clock::time_point at, std::size_t count)
{
    count = std::max<std::size_t>(count, 1);
    const Clock::duration since = at - FLastRead;
    FLastRead = at;
    const auto each = since / static_cast<std::int64_t>(count);
    if (each >= kLongestRest) {
        forget();
        return std::chrono::nanoseconds::zero();
    }
    // A long rest spans a clump or several: a faster read then is a faster stream, or a burst.
    if (FSteady && each < kSlowPace) {
        forget();
        return kShortestRest;
    }
    FReads[FNext] = {since, count};
    FNext = (FNext + 1) % FReads.size();
    FFilled = std::min(FFilled + 1, FReads.size());
    if (FFilled < FReads.size())
        return kShortestRest;
    const auto [time, datagrams] = std::accumulate(
        FReads.begin(), FReads.end(), std::pair<Clock::duration, std::int64_t>{},
        [](auto sum, const Read& read) {
            return std::pair{sum.first + read.since,
                             sum.second + static_cast<std::int64_t>(read.count)};
        });
    // Weighted by datagrams: seven single ones 300 us apart and a clump of ten after 100 us give
    // 2200 / 17 = 129 us, not steady.
    FSteady = time / datagrams >= kSlowPace;
    return FSteady ? std::chrono::nanoseconds(kLongestRest)
                   : std::chrono::nanoseconds(kShortestRest);
}

void ReadPace::forget()
{
    // FReads keeps its old entries; they are overwritten before FFilled allows a sum again.
    FFilled = 0;
    FNext = 0;
    FSteady = false;
}

} // namespace Winsock::Internal
