#pragma once

// State and helpers shared by the files of the sockets layer; nothing outside the layer includes
// this. Each section names the file that implements it.

#include "platform/winsock/Winsock.h"
#include "platform/winsock/WinsockTesting.h"

#include <QSocketNotifier>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Winsock::Internal {

constexpr int kAddressSize = static_cast<int>(sizeof(sockaddr_in));
constexpr int kAddress6Size = static_cast<int>(sizeof(sockaddr_in6));

// A socket's local or remote address: the peer address that travels up to the box.
using Endpoint = PeerAddress;

// ---- The socket table (Sockets.cpp) ----

// Handles step by 4 from 0x100, so the counter meets neither 0 nor INVALID_SOCKET before it would
// wrap; a handle is never given out twice.
constexpr SOCKET kFirstSocket = 0x100;
constexpr SOCKET kSocketStep = 4;

class ReadAhead;

struct SocketEntry {
    int fd = -1;
    int family = AF_INET;
    bool bound = false;
    // Where WSAAsyncSelect's messages go. selection changes with every WSAAsyncSelect so that a
    // message posted for an earlier request is dropped.
    HWND window = 0;
    UINT msg = 0;
    std::uint32_t selection = 0;
    // FD_READ: the socket's reading ahead and its notification (ReadAhead_p.h), from the first
    // WSAAsyncSelect with FD_READ until the socket is closed. Shared with a recvfrom under way.
    std::shared_ptr<ReadAhead> readAhead;
    // FD_WRITE notification: one message when the socket can take a datagram, and the next only
    // after a sendto has failed with WSAEWOULDBLOCK. The notifier is on while one is due.
    std::unique_ptr<QSocketNotifier> writeNotifier;
};

using Resolver = std::function<ResolveResult(const std::string&)>;

struct State {
    std::mutex mutex;
    int startups = 0;
    std::unordered_map<SOCKET, SocketEntry> sockets;
    SOCKET nextSocket = kFirstSocket;
    std::unordered_set<HANDLE> pendingLookups;
    HANDLE nextLookup = 1;
    std::array<int, Testing::kCallCount> injected = {};
    // A family that socket refuses with refusedError (Testing::RefuseFamily); 0 for none.
    int refusedFamily = 0;
    int refusedError = 0;
    Resolver resolver;
    // The bound of read-ahead queues made from now on; 0: the layer's own (ReadAhead_p.h).
    std::size_t readAheadBytes = 0;
};

// The layer's one state, guarded by its mutex. Never destroyed: detached lookup threads may still
// finish while the program exits.
State& state();

// Looks a socket up for a call; on failure the error is set and nullptr returned. The state lock
// must be held.
SocketEntry* lookup(SOCKET s);

// Takes the one-shot failure injected for call, or 0. The state lock must be held.
int takeInjected(Testing::Call call);

// Stops the reading ahead of a socket already taken out of the table, discards its queue, and
// releases its notifier and descriptor. Any thread but a socket's helper thread.
void releaseSocket(SocketEntry& entry);

// ---- Errors (Errors.cpp) ----

// Set the calling thread's last error and return the failure value of the call's kind. fail and
// the others that take this layer's number record no system error; failErrno records errno beside
// its number.
void setLastError(int error, WSASystemError system);
int fail(int error);
SOCKET failSocket(int error);
HANDLE failTask(int error);
int failErrno(int error);

// The number of this layer for an errno value.
int fromErrno(int error);

// Why the system resolver failed, in its own terms.
enum class LookupError { NotFound, TryAgain, NoData, OutOfMemory, System, Other };

// The number of this layer for a resolver failure; systemError is errno, read for System only.
int fromLookupError(LookupError error, int systemError);

// ---- Read notification (ReadNotification.cpp) ----

// Whether a message posted for the socket's request number selection is still due. Takes the
// state lock.
bool selectionCurrent(SOCKET s, std::uint32_t selection);

// ---- Write notification (WriteNotification.cpp) ----

// Deletes a notifier, on its own thread: from elsewhere it is handed back to be deleted there.
void releaseNotifier(std::unique_ptr<QSocketNotifier> notifier);

// Turns a notifier on, from any thread.
void enableNotifier(QSocketNotifier* notifier);

// Asks for FD_WRITE when lEvent has it, else hands the write notifier over to doomed. Main
// thread; the state lock must be held.
void selectWritable(SOCKET s, SocketEntry& entry, long lEvent,
                    std::unique_ptr<QSocketNotifier>& doomed);

// A send that would block makes the next FD_WRITE due, once the socket can take a datagram
// again. Any thread; the state lock must not be held.
void rearmWritable(SOCKET s);

} // namespace Winsock::Internal
