#pragma once

// Seams that let tests and benchmarks make the sockets layer fail or wait on purpose. Nothing in
// the program itself uses them.

#include "platform/winsock/ResolveResult.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace Winsock::Testing {

enum class Call { WSAStartup, Socket, Bind, AsyncGetHostByName };
// How many kinds of call there are: one past the last above.
constexpr std::size_t kCallCount = static_cast<std::size_t>(Call::AsyncGetHostByName) + 1;

// The next call of the given kind fails with error (for WSAStartup: returns it). One-shot.
void FailNextCall(Call call, int error);

// From now on until Reset, socket refuses family af with error, as on a computer without it
// (WSAEAFNOSUPPORT) or in a sandbox that forbids it (WSAEACCES).
void RefuseFamily(int af, int error);

// Clears every pending injected failure, the refused family, the resolver override and the read-ahead bound.
void Reset();

// Replaces the system resolver used by WSAAsyncGetHostByName's helper threads. The function runs
// on a helper thread; it may block (to stand in for a slow name server). An empty function
// restores the system resolver.
// The same function answers IPv4 lookups (addresses) and IPv6 ones (addresses6).
void SetResolver(std::function<ResolveResult(const std::string& name)> resolver);

// How many start-ups are outstanding (not yet balanced by a clean-up).
int StartupCount();

// How many sockets are open.
int OpenSocketCount();

// The POSIX descriptor behind a socket handle, or -1.
int DescriptorOf(unsigned socketHandle);

// Bounds the read-ahead queue of each socket that selects FD_READ for the first time from now on
// (each datagram counts its length and a fixed overhead); 0 restores the layer's own bound.
void SetReadAheadLimit(std::size_t bytes);

struct ReadAheadCounts {
    std::size_t datagrams = 0;
    std::size_t bytes = 0;
    bool paused = false; // full: reading ahead waits for recvfrom to take some
};

// What a socket's read-ahead queue holds now; all zero for a socket without one.
ReadAheadCounts ReadAheadOf(unsigned socketHandle);

// Blocks until the socket's reading ahead pauses, for a full queue or for an error that waits in
// it, at most for deadline; returns whether it did. Pausing posts nothing, so a test cannot pump
// for it.
bool AwaitReadAheadFull(unsigned socketHandle, std::chrono::milliseconds deadline);

} // namespace Winsock::Testing
