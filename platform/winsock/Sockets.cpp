// The socket table and the calls on sockets: socket, closesocket, setsockopt, bind, getsockname,
// recvfrom, sendto.

#include "platform/winsock/ReadAhead_p.h"
#include "platform/winsock/SystemCalls_p.h"
#include "platform/winsock/WinsockInternal_p.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace Winsock {

namespace Internal {

State& state()
{
    // Never deleted, so a detached lookup thread can still lock the mutex while the process exits.
    static auto* instance = new State;
    return *instance;
}

// The caller holds the state lock and uses the pointer only under it, since closesocket may erase
// the entry as soon as the lock is free. On null the error is already set.
SocketEntry* lookup(SOCKET s)
{
    if (state().startups == 0) {
        fail(WSANOTINITIALISED);
        return nullptr;
    }
    const auto it = state().sockets.find(s);
    if (it == state().sockets.end()) {
        fail(WSAENOTSOCK);
        return nullptr;
    }
    return &it->second;
}

// Reading the slot clears it, so an injected error fails one call only. The caller holds the state
// lock.
int takeInjected(Testing::Call call)
{
    auto& slot = state().injected[static_cast<std::size_t>(call)];
    return std::exchange(slot, 0);
}

// closesocket and WSACleanup call this on entries already moved out of the table, after dropping
// the state lock. The read-ahead is stopped before the descriptor is closed, because the system
// may give the same number to the next descriptor opened. The reset drops just this reference; a
// recvfrom under way may hold another through its SocketView.
void releaseSocket(SocketEntry& entry)
{
    if (entry.readAhead) {
        entry.readAhead->stop();
        entry.readAhead.reset();
    }
    if (entry.writeNotifier)
        releaseNotifier(std::move(entry.writeNotifier));
    Host::closeDescriptor(entry.fd);
    entry.fd = -1;
}

} // namespace Internal

using namespace Internal;

namespace {

// What a call needs of a socket, copied under the state lock so that the host's call runs without
// it.
struct SocketView {
    int fd = -1;
    bool bound = false;
    // A shared reference, which keeps the object alive for the call even if closesocket releases
    // the socket meanwhile.
    std::shared_ptr<ReadAhead> readAhead;
    int family = AF_INET;
};

// The socket's view, or nothing with the error set. A call that needs a local address (bound)
// refuses an unbound socket with WSAEINVAL. Takes the state lock.
std::optional<SocketView> view(SOCKET s, bool mustBeBound = false)
{
    std::lock_guard lock(state().mutex);
    const SocketEntry* entry = lookup(s);
    if (!entry)
        return std::nullopt;
    if (mustBeBound && !entry->bound) {
        fail(WSAEINVAL);
        return std::nullopt;
    }
    return SocketView{entry->fd, entry->bound, entry->readAhead, entry->family};
}

// Marks a socket bound, if it is still open.
void markBound(SOCKET s)
{
    // Searches the table directly: lookup would set an error for a socket closed in the meantime,
    // although the bind or send itself succeeded.
    std::lock_guard lock(state().mutex);
    if (const auto it = state().sockets.find(s); it != state().sockets.end())
        it->second.bound = true;
}

int addressSize(int family) { return family == AF_INET6 ? kAddress6Size : kAddressSize; }

// An address of the socket's family; another family fails with WSAEAFNOSUPPORT.
bool readAddress(const sockaddr* name, int namelen, int family, Endpoint& out)
{
    if (!name || namelen < kAddressSize) {
        fail(WSAEFAULT);
        return false;
    }
    // Compared before the address is decoded, so an IPv4 address given to an IPv6 socket is
    // reported as the wrong family, not as a bad pointer or length.
    if (static_cast<u_short>(name->sa_family) != family) {
        fail(WSAEAFNOSUPPORT);
        return false;
    }
    const std::optional<PeerAddress> peer = PeerOf(name, namelen);
    if (!peer) {
        fail(WSAEFAULT);
        return false;
    }
    out = *peer;
    return true;
}

// The caller has checked that name has room for the socket's family. The local is an IPv6 address,
// the larger of the two, and only the bytes in use are copied out.
void writeAddress(const Endpoint& in, sockaddr* name, int* namelen)
{
    sockaddr_in6 out;
    const int size = SocketAddressOf(in, out);
    std::memcpy(name, &out, static_cast<std::size_t>(size));
    *namelen = size;
}

bool readInt(const char* optval, int optlen, int& value)
{
    if (optlen < static_cast<int>(sizeof value)) {
        fail(WSAEFAULT);
        return false;
    }
    // Copied because optval is a plain char pointer and need not be aligned for an int. Bytes
    // beyond the int are ignored.
    std::memcpy(&value, optval, sizeof value);
    return true;
}

// The result of a host call that reports 0 or an errno value.
int result(int error) { return error == 0 ? 0 : failErrno(error); }

int receive(const SocketView& socket, char* buf, int len, int flags, sockaddr* from, int* fromlen)
{
    // All arguments are checked before the receive, so a bad one costs no datagram. A null buf is
    // fine with len 0, and fromlen matters only when from is given.
    if (len < 0 || (!buf && len > 0)
        || (from && (!fromlen || *fromlen < addressSize(socket.family))))
        return fail(WSAEFAULT);
    if (flags != 0)
        return fail(WSAEOPNOTSUPP);
    Endpoint peer;
    std::size_t received = 0;
    const std::size_t size = static_cast<std::size_t>(len);
    if (const int error = socket.readAhead
                              ? socket.readAhead->receive(buf, size, peer, received)
                              : Host::receiveFrom(socket.fd, buf, size, peer, received))
        return failErrno(error);
    // Filled in before the length check, so the caller learns the sender of a datagram that was
    // cut as well.
    if (from)
        writeAddress(peer, from, fromlen);
    // received is the whole length, not the bytes copied: a datagram of 1200 bytes read with len
    // 512 fails here, and it has already left the queue. An empty datagram returns 0, which is a
    // success.
    if (received > static_cast<std::size_t>(len))
        return fail(WSAEMSGSIZE);
    return static_cast<int>(received);
}

} // namespace

SOCKET socket(int af, int type, int protocol)
{
    std::lock_guard lock(state().mutex);
    if (state().startups == 0)
        return failSocket(WSANOTINITIALISED);
    if (const int error = takeInjected(Testing::Call::Socket))
        return failSocket(error);
    if (af != AF_INET && af != AF_INET6)
        return failSocket(WSAEAFNOSUPPORT);
    if (af == state().refusedFamily)
        return failSocket(state().refusedError);
    if (type != SOCK_DGRAM)
        return failSocket(WSAESOCKTNOSUPPORT);
    if (protocol != 0 && protocol != IPPROTO_UDP)
        return failSocket(WSAEPROTONOSUPPORT);
    // Subtracting on the right keeps the test itself from overflowing. Handles count upwards and a
    // closed socket's number is not handed out again here, so a stale handle is refused instead of
    // reaching a newer socket.
    if (state().nextSocket > INVALID_SOCKET - kSocketStep)
        return failSocket(WSAEMFILE);
    int fd = -1;
    // The handle is taken only after this succeeds, so a failed open uses up no number.
    if (const int error = Host::openDatagramSocket(fd, af == AF_INET6)) {
        failErrno(error);
        return INVALID_SOCKET;
    }
    const SOCKET handle = state().nextSocket;
    state().nextSocket += kSocketStep;
    state().sockets[handle].fd = fd;
    state().sockets[handle].family = af;
    return handle;
}

int closesocket(SOCKET s)
{
    // Declared outside the locked block so that the entry outlives it and is released without the
    // state lock.
    SocketEntry doomed;
    {
        std::lock_guard lock(state().mutex);
        if (!lookup(s))
            return SOCKET_ERROR;
        // Cannot miss: lookup has just found s under the same lock.
        auto it = state().sockets.find(s);
        doomed = std::move(it->second);
        state().sockets.erase(it);
    }
    // The handle is out of the table by now, so a second closesocket on it gets WSAENOTSOCK and
    // cannot release the entry twice.
    releaseSocket(doomed);
    return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    const auto entry = view(s);
    if (!entry)
        return SOCKET_ERROR;
    const int fd = entry->fd;
    if (!optval)
        return fail(WSAEFAULT);
    // Handled ahead of the level check below, which turns away whatever is not SOL_SOCKET.
    if (level == IPPROTO_IPV6 && optname == IPV6_V6ONLY) {
        int value = 0;
        if (entry->family != AF_INET6)
            return fail(WSAEINVAL);
        if (!readInt(optval, optlen, value))
            return SOCKET_ERROR;
        return result(Host::setOption(fd, Host::Option::IPv6Only, value != 0));
    }
    if (level != SOL_SOCKET)
        return fail(WSAENOPROTOOPT);
    int value = 0;
    switch (optname) {
    case SO_REUSEADDR:
    case SO_BROADCAST:
        if (!readInt(optval, optlen, value))
            return SOCKET_ERROR;
        // Switches are reduced to 0 or 1, so a value of 5 turns the option on like 1 does; the
        // buffer sizes below are passed on as given.
        return result(Host::setOption(
            fd, optname == SO_REUSEADDR ? Host::Option::ReuseAddress : Host::Option::Broadcast,
            value != 0));
    case SO_RCVBUF:
    case SO_SNDBUF:
        if (!readInt(optval, optlen, value))
            return SOCKET_ERROR;
        return result(Host::setOption(
            fd, optname == SO_RCVBUF ? Host::Option::ReceiveBuffer : Host::Option::SendBuffer,
            value));
    case SO_LINGER: {
        linger requested;
        if (optlen < static_cast<int>(sizeof requested))
            return fail(WSAEFAULT);
        std::memcpy(&requested, optval, sizeof requested);
        return result(Host::setLinger(fd, requested.l_onoff != 0, requested.l_linger));
    }
    // The option is a negative one: a value of 1 switches lingering off, and 0 switches it on.
    case SO_DONTLINGER:
        if (!readInt(optval, optlen, value))
            return SOCKET_ERROR;
        // Only switches lingering; the time set earlier with SO_LINGER stays.
        return result(Host::switchLinger(fd, value == 0));
    default:
        return fail(WSAENOPROTOOPT);
    }
}

int bind(SOCKET s, const sockaddr* name, int namelen)
{
    int fd = -1;
    Endpoint local;
    {
        std::lock_guard lock(state().mutex);
        // lookup would find this too, but checking first leaves an injected error in place for a
        // call made after start-up.
        if (state().startups == 0)
            return fail(WSANOTINITIALISED);
        if (const int error = takeInjected(Testing::Call::Bind))
            return fail(error);
        const SocketEntry* entry = lookup(s);
        if (!entry)
            return SOCKET_ERROR;
        if (!readAddress(name, namelen, entry->family, local))
            return SOCKET_ERROR;
        // Copied out so that the host's bind runs without the state lock; markBound then looks s
        // up afresh, as it may have been closed in between.
        fd = entry->fd;
    }
    // A socket bound already, by bind or by its first send, is refused with EINVAL.
    if (const int error = Host::bindTo(fd, local))
        return failErrno(error);
    markBound(s);
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen)
{
    const auto entry = view(s, true);
    if (!entry)
        return SOCKET_ERROR;
    if (!name || !namelen || *namelen < addressSize(entry->family))
        return fail(WSAEFAULT);
    Endpoint local;
    // Asks the system, not the table, so a socket bound to port 0 reports the port it was really
    // given.
    if (const int error = Host::localAddress(entry->fd, local))
        return failErrno(error);
    writeAddress(local, name, namelen);
    return 0;
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen)
{
    const auto entry = view(s, true);
    if (!entry)
        return SOCKET_ERROR;
    const int received = receive(*entry, buf, len, flags, from, fromlen);
    // Done after a failed receive too: one that ends in WSAEMSGSIZE has still taken its datagram.
    // The view's reference keeps the read-ahead valid here.
    if (entry->readAhead)
        entry->readAhead->rearm();
    return received;
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen)
{
    const auto entry = view(s);
    if (!entry)
        return SOCKET_ERROR;
    // A null buf with len 0 is allowed and sends an empty datagram.
    if (len < 0 || (!buf && len > 0))
        return fail(WSAEFAULT);
    Endpoint peer;
    if (!readAddress(to, tolen, entry->family, peer))
        return SOCKET_ERROR;
    if (flags != 0)
        return fail(WSAEOPNOTSUPP);
    if (peer.Port == 0 || peer.IsUnspecified())
        return fail(WSAEADDRNOTAVAIL);
    // The host would refuse it as an invalid argument, which says nothing about what is missing.
    if (peer.NeedsZone() && peer.Zone == 0)
        return fail(WSAEDESTADDRREQ);
    // The host would say the network is unreachable, as if the interface were merely down.
    if (peer.Zone != 0 && !Interfaces::NameOf(peer.Zone))
        return fail(WSAEADDRNOTAVAIL);
    std::size_t sent = 0;
    if (const int error = Host::sendTo(entry->fd, buf, static_cast<std::size_t>(len), peer, sent)) {
        // Compared as this layer's number, so every errno value that maps to WSAEWOULDBLOCK
        // counts. failErrno comes after the rearming, which leaves the send's own error as the
        // last one set.
        if (fromErrno(error) == WSAEWOULDBLOCK)
            rearmWritable(s);
        return failErrno(error);
    }
    // The first send binds the socket to an address of the system's choice.
    if (!entry->bound)
        markBound(s);
    return static_cast<int>(sent);
}

} // namespace Winsock
