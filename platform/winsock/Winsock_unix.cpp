// The host's socket calls, wrapped once.
//
// The host's headers come first and this file never includes the public Winsock.h directly
// before them: several of their macros share names with the layer's constants (AF_INET,
// SOL_SOCKET, htons, ...). The macros are dropped before the layer's headers declare the same
// names, and the host's values are kept in constants of this file.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
constexpr int kAfInet = AF_INET;
constexpr int kAfInet6 = AF_INET6;
constexpr int kIpprotoIpv6 = IPPROTO_IPV6;
constexpr int kIpv6V6Only = IPV6_V6ONLY;
constexpr int kSolSocket = SOL_SOCKET;
constexpr int kSoReuseAddr = SO_REUSEADDR;
constexpr int kSoBroadcast = SO_BROADCAST;
constexpr int kSoLinger = SO_LINGER;
constexpr int kSoSndBuf = SO_SNDBUF;
constexpr int kSoRcvBuf = SO_RCVBUF;
constexpr int kSoRcvBufForce = SO_RCVBUFFORCE;
} // namespace

#undef AF_INET
#undef AF_INET6
#undef IPPROTO_IPV6
#undef IPV6_V6ONLY
#undef INET6_ADDRSTRLEN
#undef SOL_SOCKET
#undef SO_REUSEADDR
#undef SO_BROADCAST
#undef SO_LINGER
#undef SO_SNDBUF
#undef SO_RCVBUF
#undef INADDR_ANY
#undef INADDR_NONE
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

#include "platform/winsock/SystemCalls_p.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace Winsock::Host {

namespace {

// The time slice a reading thread asks for: short slices are served sooner after a wake-up.
constexpr std::uint64_t kPromptSliceNs = 100'000;

// Large enough that a burst of datagrams waits in the kernel while the main thread is busy.
constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;

// Repeats a call that a signal interrupted; returns its result with errno as the call left it.
template <typename Call> auto retryInterrupted(Call call)
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

// Either record, as the host takes it.
struct HostAddress {
    union {
        ::sockaddr any;
        ::sockaddr_in v4;
        ::sockaddr_in6 v6;
    };
    socklen_t size = 0;
    const ::sockaddr* get() const { return &any; }
};

HostAddress toHost(const Endpoint& endpoint)
{
    HostAddress address{};
    if (endpoint.IsIPv6()) {
        address.v6 = {};
        address.v6.sin6_family = kAfInet6;
        address.v6.sin6_port = Winsock::htons(endpoint.Port);
        std::copy(endpoint.Bytes.begin(), endpoint.Bytes.end(), address.v6.sin6_addr.s6_addr);
        address.v6.sin6_scope_id = endpoint.Zone;
        address.size = sizeof address.v6;
    } else {
        address.v4 = {};
        address.v4.sin_family = kAfInet;
        address.v4.sin_port = Winsock::htons(endpoint.Port);
        address.v4.sin_addr.s_addr = endpoint.IPv4NetworkOrder();
        address.size = sizeof address.v4;
    }
    return address;
}

Endpoint fromHost(const ::sockaddr_in6& storage)
{
    if (storage.sin6_family == kAfInet6) {
        std::array<std::uint8_t, 16> bytes{};
        std::copy_n(storage.sin6_addr.s6_addr, 16, bytes.begin());
        return PeerAddress::IPv6(bytes, storage.sin6_scope_id, Winsock::ntohs(storage.sin6_port));
    }
    ::sockaddr_in v4;
    std::memcpy(&v4, &storage, sizeof v4);
    return PeerAddress::IPv4(v4.sin_addr.s_addr, Winsock::ntohs(v4.sin_port));
}

int setRaw(int fd, int name, const void* value, socklen_t size)
{
    return ::setsockopt(fd, kSolSocket, name, value, size) == 0 ? 0 : errno;
}

Internal::LookupError lookupError(int code)
{
    using Internal::LookupError;
    switch (code) {
    case EAI_NONAME:
        return LookupError::NotFound;
    case EAI_AGAIN:
        return LookupError::TryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return LookupError::NoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return LookupError::NoData;
#endif
    case EAI_MEMORY:
        return LookupError::OutOfMemory;
    case EAI_SYSTEM:
        return LookupError::System;
    default:
        return LookupError::Other;
    }
}

} // namespace

int openDatagramSocket(int& fd, bool ipv6)
{
    fd = ::socket(ipv6 ? kAfInet6 : kAfInet, ::SOCK_DGRAM | SOCK_CLOEXEC, ::IPPROTO_UDP);
    if (fd < 0)
        return errno;
    // Best effort: the forced size needs privilege, the plain one is capped by the system; a
    // socket with the default buffer still works, so neither result is checked.
    const int size = kReceiveBufferBytes;
    if (setRaw(fd, kSoRcvBufForce, &size, sizeof size) != 0)
        static_cast<void>(setRaw(fd, kSoRcvBuf, &size, sizeof size));
    return 0;
}

void closeDescriptor(int fd) { static_cast<void>(::close(fd)); }

int setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    return 0;
}

int bindTo(int fd, const Endpoint& local)
{
    const HostAddress address = toHost(local);
    if (::bind(fd, address.get(), address.size) != 0)
        return errno;
    return 0;
}

int localAddress(int fd, Endpoint& local)
{
    ::sockaddr_in6 address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&address), &size) != 0)
        return errno;
    local = fromHost(address);
    return 0;
}

int receiveFrom(int fd, char* buf, std::size_t len, Endpoint& from, std::size_t& fullLength)
{
    char none = 0;
    ::sockaddr_in6 peer{};
    socklen_t peerSize = sizeof peer;
    // MSG_TRUNC makes the result the datagram's full length, so a cut one is recognised.
    const ssize_t received = retryInterrupted([&] {
        return ::recvfrom(fd, buf ? buf : &none, len, MSG_TRUNC,
                          reinterpret_cast<::sockaddr*>(&peer), &peerSize);
    });
    if (received < 0)
        return errno;
    from = fromHost(peer);
    fullLength = static_cast<std::size_t>(received);
    return 0;
}

int receiveBatch(int fd, char* buffer, std::size_t slotSize, BatchEntry* entries, std::size_t count,
                 std::size_t& received)
{
    received = 0;
    count = std::min(count, kBatchLimit);
    std::array<::mmsghdr, kBatchLimit> headers{};
    std::array<::iovec, kBatchLimit> slices{};
    std::array<::sockaddr_in6, kBatchLimit> peers{};
    for (std::size_t i = 0; i < count; ++i) {
        slices[i] = {buffer + i * slotSize, slotSize};
        headers[i].msg_hdr.msg_name = &peers[i];
        headers[i].msg_hdr.msg_namelen = sizeof peers[i];
        headers[i].msg_hdr.msg_iov = &slices[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_TRUNC makes each length the datagram's whole length.
    const int got = retryInterrupted([&] {
        return ::recvmmsg(fd, headers.data(), static_cast<unsigned>(count),
                          MSG_DONTWAIT | MSG_TRUNC, nullptr);
    });
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
    for (int i = 0; i < got; ++i) {
        entries[i] = {fromHost(peers[static_cast<std::size_t>(i)]),
                      headers[static_cast<std::size_t>(i)].msg_len};
    }
    received = static_cast<std::size_t>(got);
    return 0;
}

void preferPromptWakeUps()
{
    // The scheduler's own attribute record, which the C library does not declare.
    struct Attributes {
        std::uint32_t size;
        std::uint32_t policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime;
        std::uint64_t deadline;
        std::uint64_t period;
    };
    // The record sets the policy, the nice value and the flags too: the thread's own are read
    // first and go back in, so that a program the user started under nice, or with reset-on-fork,
    // stays so. A slice exists only in the normal class: a thread in any other (batch, idle,
    // real-time) is left as the user started it. For these calls the process is the thread.
    constexpr std::uint32_t kNormalPolicy = 0;
    constexpr std::uint64_t kResetOnFork = 0x01;
    Attributes attributes{};
    if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0
        || attributes.policy != kNormalPolicy)
        return;
    attributes.size = sizeof attributes;
    attributes.flags &= kResetOnFork;
    attributes.runtime = kPromptSliceNs;
    // Best effort: a kernel without custom slices refuses, and the thread runs as any other.
    static_cast<void>(::syscall(SYS_sched_setattr, 0, &attributes, 0));
}

void nameThread(std::thread& thread, const char* name)
{
    // Fails only for a name that is too long, and then the thread keeps its inherited name.
    static_cast<void>(::pthread_setname_np(thread.native_handle(), name));
}

int openWakeup(int& fd)
{
    fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd < 0 ? errno : 0;
}

void signalWakeup(int fd)
{
    const std::uint64_t one = 1;
    // Fails only when the counter is about to overflow, and then a wake-up is pending anyway.
    static_cast<void>(retryInterrupted([&] { return ::write(fd, &one, sizeof one); }));
}

int waitReadable(int fd, int wakeFd, std::chrono::nanoseconds timeout)
{
    std::array<pollfd, 2> watched{pollfd{wakeFd, POLLIN, 0}, pollfd{fd, POLLIN, 0}};
    const nfds_t count = fd < 0 ? 1 : 2;
    const auto ns = timeout.count();
    const timespec limit{static_cast<time_t>(ns / 1'000'000'000),
                         static_cast<long>(ns % 1'000'000'000)};
    if (retryInterrupted(
            [&] { return ::ppoll(watched.data(), count, ns < 0 ? nullptr : &limit, nullptr); })
        < 0)
        return errno;
    if ((watched[0].revents & POLLIN) != 0) {
        std::uint64_t pending = 0;
        // Non-blocking: a signal taken already leaves nothing to read, which is fine.
        const ssize_t drained = ::read(wakeFd, &pending, sizeof pending);
        static_cast<void>(drained);
    }
    return 0;
}

int sendTo(int fd, const char* buf, std::size_t len, const Endpoint& to, std::size_t& sent)
{
    const char none = 0;
    const HostAddress address = toHost(to);
    const ssize_t result = retryInterrupted([&] {
        return ::sendto(fd, buf ? buf : &none, len, MSG_NOSIGNAL, address.get(), address.size);
    });
    if (result < 0)
        return errno;
    sent = static_cast<std::size_t>(result);
    return 0;
}

int setOption(int fd, Option option, int value)
{
    switch (option) {
    case Option::ReuseAddress:
        return setRaw(fd, kSoReuseAddr, &value, sizeof value);
    case Option::Broadcast:
        return setRaw(fd, kSoBroadcast, &value, sizeof value);
    case Option::ReceiveBuffer:
        return setRaw(fd, kSoRcvBuf, &value, sizeof value);
    case Option::SendBuffer:
        return setRaw(fd, kSoSndBuf, &value, sizeof value);
    case Option::IPv6Only:
        return ::setsockopt(fd, kIpprotoIpv6, kIpv6V6Only, &value, sizeof value) == 0 ? 0 : errno;
    }
    return ENOPROTOOPT;
}

int setLinger(int fd, bool on, unsigned short seconds)
{
    const ::linger applied{on, seconds};
    return setRaw(fd, kSoLinger, &applied, sizeof applied);
}

int switchLinger(int fd, bool on)
{
    ::linger current{};
    socklen_t size = sizeof current;
    if (::getsockopt(fd, kSolSocket, kSoLinger, &current, &size) != 0)
        return errno;
    current.l_onoff = on;
    return setRaw(fd, kSoLinger, &current, sizeof current);
}

std::optional<unsigned long long> descriptorLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return files.rlim_cur;
}

ResolveResult resolve(const std::string& name, WSASystemError& system, bool ipv6)
{
    system = {};
    addrinfo hints{};
    hints.ai_family = ipv6 ? kAfInet6 : kAfInet;
    hints.ai_socktype = ::SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    ResolveResult result;
    if (rc != 0) {
        const int systemErrno = errno;
        result.error = Internal::fromLookupError(lookupError(rc), systemErrno);
        system = rc == EAI_SYSTEM ? WSASystemError{WSASystemError::Source::Errno, systemErrno}
                                  : WSASystemError{WSASystemError::Source::Resolver, rc};
        return result;
    }
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_canonname && result.name.empty())
            result.name = ai->ai_canonname;
        if (!ai->ai_addr)
            continue;
        if (ipv6 && ai->ai_family == kAfInet6) {
            std::array<unsigned char, 16> address{};
            const auto* in6 = reinterpret_cast<const ::sockaddr_in6*>(ai->ai_addr);
            std::copy_n(in6->sin6_addr.s6_addr, 16, address.begin());
            if (std::find(result.addresses6.begin(), result.addresses6.end(), address)
                == result.addresses6.end())
                result.addresses6.push_back(address);
            continue;
        }
        if (ai->ai_family != kAfInet)
            continue;
        const unsigned address =
            reinterpret_cast<const ::sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        if (std::find(result.addresses.begin(), result.addresses.end(), address)
            == result.addresses.end())
            result.addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return result;
}

WSALookupAnswer lookupAnswer(int code)
{
    using Internal::LookupError;
    switch (lookupError(code)) {
    case LookupError::NotFound:
        return WSALookupAnswer::NoSuchName;
    case LookupError::TryAgain:
        return WSALookupAnswer::NoAnswer;
    case LookupError::NoData:
        return WSALookupAnswer::NoAddress;
    case LookupError::OutOfMemory:
    case LookupError::System:
        return WSALookupAnswer::Unknown;
    case LookupError::Other:
        break;
    }
    return WSALookupAnswer::Failed;
}

std::string resolverText(int code) { return ::gai_strerror(code); }

} // namespace Winsock::Host
