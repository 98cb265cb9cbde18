#pragma once

// State and helpers shared by the files of the sockets layer; nothing outside the layer includes
// this. Each section names the file that implements it.

#include "platform/winsock/Winsock.h"
#include "platform/winsock/WinsockTesting.h"

#include <QSocketNotifier>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Winsock::Internal {

constexpr int kAddressSize = static_cast<int>(sizeof(sockaddr_in));

// An IPv4 address and port, both in network byte order.
struct Endpoint {
    u_long address = 0;
    u_short port = 0;
};

// ---- The socket table (Sockets.cpp) ----

// Handles step by 4 from 0x100, so the counter meets neither 0 nor INVALID_SOCKET before it would
// wrap; a handle is never given out twice.
constexpr SOCKET kFirstSocket = 0x100;
constexpr SOCKET kSocketStep = 4;

struct SocketEntry {
    int fd = -1;
    bool bound = false;
    // FD_READ notification. A message is outstanding from the moment it is posted until the next
    // recvfrom; meanwhile the notifier stays off. selection changes with every WSAAsyncSelect so
    // that a message posted for an earlier request is dropped.
    HWND window = 0;
    UINT msg = 0;
    std::uint32_t selection = 0;
    bool messageOutstanding = false;
    std::unique_ptr<QSocketNotifier> notifier;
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
    Resolver resolver;
};

// The layer's one state, guarded by its mutex. Never destroyed: detached lookup threads may still
// finish while the program exits.
State& state();

// Looks a socket up for a call; on failure the error is set and nullptr returned. The state lock
// must be held.
SocketEntry* lookup(SOCKET s);

// Takes the one-shot failure injected for call, or 0. The state lock must be held.
int takeInjected(Testing::Call call);

// Releases the notifier and the descriptor of a socket already taken out of the table. Any thread.
void releaseSocket(SocketEntry& entry);

// ---- Errors (Errors.cpp) ----

// Set the calling thread's last error and return the failure value of the call's kind.
int fail(int error);
SOCKET failSocket(int error);
HANDLE failTask(int error);

// The number of this layer for an errno value.
int fromErrno(int error);
inline int failErrno(int error) { return fail(fromErrno(error)); }

// Why the system resolver failed, in its own terms.
enum class LookupError { NotFound, TryAgain, NoData, OutOfMemory, System, Other };

// The number of this layer for a resolver failure; systemError is errno, read for System only.
int fromLookupError(LookupError error, int systemError);

// ---- Read notification (ReadNotification.cpp) ----

// Called after each recvfrom while a message is outstanding: a datagram still waiting gets its
// message at once, otherwise the notifier watches again. Main thread; the state lock must not be
// held.
void rearmReadable(SOCKET s, int fd, std::uint32_t selection);

// Deletes a notifier, on its own thread: from elsewhere it is handed back to be deleted there.
void releaseNotifier(std::unique_ptr<QSocketNotifier> notifier);

// Turns a notifier on, from any thread.
void enableNotifier(QSocketNotifier* notifier);

// Whether a message posted for the socket's request number selection is still due. Takes the
// state lock.
bool selectionCurrent(SOCKET s, std::uint32_t selection);

// ---- Write notification (WriteNotification.cpp) ----

// Asks for FD_WRITE when lEvent has it, else hands the write notifier over to doomed. Main
// thread; the state lock must be held.
void selectWritable(SOCKET s, SocketEntry& entry, long lEvent,
                    std::unique_ptr<QSocketNotifier>& doomed);

// A send that would block makes the next FD_WRITE due, once the socket can take a datagram
// again. Any thread; the state lock must not be held.
void rearmWritable(SOCKET s);

} // namespace Winsock::Internal
