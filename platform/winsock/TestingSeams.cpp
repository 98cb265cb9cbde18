// The seams of WinsockTesting.h: injected failures, the resolver override, and counts.

#include "platform/winsock/WinsockInternal.h"

#include <utility>

namespace Winsock {

using namespace Internal;

namespace Testing {

void FailNextCall(Call call, int error)
{
    std::lock_guard lock(state().mutex);
    state().injected[static_cast<std::size_t>(call)] = error;
}

void Reset()
{
    std::lock_guard lock(state().mutex);
    state().injected = {};
    state().resolver = {};
}

void SetResolver(std::function<ResolveResult(const std::string& name)> resolver)
{
    std::lock_guard lock(state().mutex);
    state().resolver = std::move(resolver);
}

int StartupCount()
{
    std::lock_guard lock(state().mutex);
    return state().startups;
}

int OpenSocketCount()
{
    std::lock_guard lock(state().mutex);
    return static_cast<int>(state().sockets.size());
}

int DescriptorOf(unsigned socketHandle)
{
    std::lock_guard lock(state().mutex);
    const auto it = state().sockets.find(socketHandle);
    return it == state().sockets.end() ? -1 : it->second.fd;
}

} // namespace Testing

} // namespace Winsock
