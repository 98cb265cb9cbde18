// Counted start-up and clean-up of the layer.

#include "platform/winsock/SystemCalls_p.h"
#include "platform/winsock/WinsockInternal_p.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace Winsock {

using namespace Internal;

namespace {

constexpr WORD kHighestVersion = WSAMAKEWORD(2, 2);
constexpr WORD kLowestVersion = WSAMAKEWORD(1, 1);
constexpr unsigned short kMaxUdpDatagram = 65507;

int startup(WORD versionRequested, WSADATA* data)
{
    std::lock_guard lock(state().mutex);
    if (const int error = takeInjected(Testing::Call::WSAStartup))
        return error;
    if (!data)
        return WSAEFAULT;
    // Major version in the low byte, minor in the high one.
    const auto order = [](WORD v) { return ((v & 0xFF) << 8) | (v >> 8); };
    *data = WSADATA{};
    data->wVersion =
        order(versionRequested) < order(kHighestVersion) ? versionRequested : kHighestVersion;
    data->wHighVersion = kHighestVersion;
    std::snprintf(data->szDescription, sizeof data->szDescription,
                  "Sockets layer over POSIX datagram sockets");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    const auto files = Host::descriptorLimit();
    data->iMaxSockets =
        static_cast<unsigned short>(files ? std::min<unsigned long long>(*files, 0xFFFF) : 0xFFFF);
    data->iMaxUdpDg = kMaxUdpDatagram;
    data->lpVendorInfo = nullptr;
    if (order(versionRequested) < order(kLowestVersion))
        return WSAVERNOTSUPPORTED;
    ++state().startups;
    return 0;
}

} // namespace

int WSAStartup(WORD versionRequested, WSADATA* data)
{
    // The error is the result; it is also left as the thread's last error, for callers that
    // check every failure the same way.
    const int error = startup(versionRequested, data);
    if (error != 0)
        WSASetLastError(error);
    return error;
}

int WSACleanup()
{
    std::vector<SocketEntry> doomed;
    {
        std::lock_guard lock(state().mutex);
        if (state().startups == 0)
            return fail(WSANOTINITIALISED);
        if (--state().startups == 0) {
            for (auto& [handle, entry] : state().sockets)
                doomed.push_back(std::move(entry));
            state().sockets.clear();
            state().pendingLookups.clear();
        }
    }
    for (auto& entry : doomed)
        releaseSocket(entry);
    return 0;
}

} // namespace Winsock
