#include "platform/winsock/ReadPace_p.h"

#include <algorithm>
#include <cstdint>

namespace Winsock::Internal {

std::chrono::nanoseconds ReadPace::afterRead(Clock::time_point at, std::size_t count)
{
    const auto each = (at - FLastRead) / static_cast<std::int64_t>(std::max<std::size_t>(count, 1));
    FLastRead = at;
    if (each >= kLongestRest) {
        FSlowReads = 0;
        return std::chrono::nanoseconds::zero();
    }
    if (each < kSlowPace) {
        FSlowReads = 0;
        return kShortestRest;
    }
    if (FSlowReads < kSteadyReads)
        ++FSlowReads;
    return FSlowReads < kSteadyReads ? std::chrono::nanoseconds(kShortestRest)
                                     : std::chrono::nanoseconds(kLongestRest);
}

} // namespace Winsock::Internal
