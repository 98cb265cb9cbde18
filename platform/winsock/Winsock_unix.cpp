// The sockets layer over POSIX datagram sockets.
//
// The POSIX headers come first: several of their macros share names with this layer's own
// constants (AF_INET, SOL_SOCKET, htons, ...). The POSIX values needed here are copied into
// namespace Posix and those macros are dropped before our header declares the same names.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Posix {
constexpr int kAfInet = AF_INET;
constexpr int kSolSocket = SOL_SOCKET;
constexpr int kSoReuseAddr = SO_REUSEADDR;
constexpr int kSoBroadcast = SO_BROADCAST;
constexpr int kSoLinger = SO_LINGER;
constexpr int kSoSndBuf = SO_SNDBUF;
constexpr int kSoRcvBuf = SO_RCVBUF;
constexpr int kSoRcvBufForce = SO_RCVBUFFORCE;
} // namespace Posix

#undef AF_INET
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

#include "platform/winsock/Winsock.h"
#include "platform/winsock/WinsockTesting.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Winsock {

namespace {

constexpr WORD kHighestVersion = WSAMAKEWORD(2, 2);
constexpr WORD kLowestVersion = WSAMAKEWORD(1, 1);
constexpr unsigned short kMaxUdpDatagram = 65507;
constexpr int kAddressSize = static_cast<int>(sizeof(sockaddr_in));
// Large enough that a burst of datagrams waits in the kernel while the main thread is busy.
constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;
constexpr SOCKET kFirstSocket = 0x100;
constexpr SOCKET kSocketStep = 4;

thread_local int tLastError = 0;

int fail(int error)
{
    tLastError = error;
    return SOCKET_ERROR;
}

int fromErrno(int error)
{
    switch (error) {
    case EINTR:
        return WSAEINTR;
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
    case EIO:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
    case EPIPE:
        return WSAENOTCONN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

int failErrno() { return fail(fromErrno(errno)); }

SOCKET failSocket(int error)
{
    fail(error);
    return INVALID_SOCKET;
}

HANDLE failTask(int error)
{
    fail(error);
    return 0;
}

int fromResolverError(int error, int savedErrno)
{
    switch (error) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_SYSTEM:
        return fromErrno(savedErrno);
    default:
        return WSANO_RECOVERY;
    }
}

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

using Resolver = std::function<Testing::ResolveResult(const std::string&)>;

struct State {
    std::mutex mutex;
    int startups = 0;
    std::unordered_map<SOCKET, SocketEntry> sockets;
    SOCKET nextSocket = kFirstSocket;
    std::unordered_set<HANDLE> pendingLookups;
    HANDLE nextLookup = 1;
    std::array<int, 4> injected = {};
    Resolver resolver;
};

// Never destroyed: detached lookup threads may still finish while the program exits.
State& state()
{
    static auto* instance = new State;
    return *instance;
}

int takeInjected(Testing::Call call)
{
    auto& slot = state().injected[static_cast<std::size_t>(call)];
    return std::exchange(slot, 0);
}

bool onMainThread()
{
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// A notifier belongs to the main thread; from elsewhere it is handed back to be deleted there.
void releaseNotifier(std::unique_ptr<QSocketNotifier>& notifier)
{
    if (!notifier)
        return;
    if (notifier->thread() == QThread::currentThread())
        notifier.reset();
    else
        notifier.release()->deleteLater();
}

void releaseSocket(SocketEntry& entry)
{
    releaseNotifier(entry.notifier);
    releaseNotifier(entry.writeNotifier);
    // The descriptor is released even when close reports an error, so there is nothing to retry.
    static_cast<void>(::close(entry.fd));
    entry.fd = -1;
}

void enableNotifier(QSocketNotifier* notifier)
{
    if (notifier->thread() == QThread::currentThread())
        notifier->setEnabled(true);
    else
        QMetaObject::invokeMethod(
            notifier, [notifier] { notifier->setEnabled(true); }, Qt::QueuedConnection);
}

bool selectionCurrent(SOCKET s, std::uint32_t selection)
{
    std::lock_guard lock(state().mutex);
    const auto it = state().sockets.find(s);
    return it != state().sockets.end() && it->second.selection == selection;
}

void postReadable(SOCKET s, HWND window, UINT msg, std::uint32_t selection)
{
    // A window that is gone drops the message, which is all that can be done with it.
    static_cast<void>(
        PostMessageWithHook(window, msg, s, WSAMAKESELECTREPLY(static_cast<WORD>(FD_READ), 0),
                            [s, selection](TMessage&) { return selectionCurrent(s, selection); }));
}

void onReadable(SOCKET s)
{
    HWND window = 0;
    UINT msg = 0;
    std::uint32_t selection = 0;
    {
        std::lock_guard lock(state().mutex);
        const auto it = state().sockets.find(s);
        if (it == state().sockets.end() || !it->second.notifier)
            return;
        SocketEntry& entry = it->second;
        entry.notifier->setEnabled(false);
        entry.messageOutstanding = true;
        window = entry.window;
        msg = entry.msg;
        selection = entry.selection;
    }
    postReadable(s, window, msg, selection);
}

// Called after each recvfrom while a message is outstanding: a datagram still waiting gets its
// message at once, otherwise the notifier watches again.
void rearmReadable(SOCKET s, int fd, std::uint32_t selection)
{
    pollfd pending{fd, POLLIN, 0};
    const bool more = ::poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN) != 0;
    HWND window = 0;
    UINT msg = 0;
    {
        std::lock_guard lock(state().mutex);
        const auto it = state().sockets.find(s);
        if (it == state().sockets.end())
            return;
        SocketEntry& entry = it->second;
        if (entry.selection != selection || !entry.messageOutstanding || !entry.notifier)
            return;
        if (!more) {
            entry.messageOutstanding = false;
            enableNotifier(entry.notifier.get());
            return;
        }
        window = entry.window;
        msg = entry.msg;
    }
    postReadable(s, window, msg, selection);
}

void onWritable(SOCKET s)
{
    HWND window = 0;
    UINT msg = 0;
    std::uint32_t selection = 0;
    {
        std::lock_guard lock(state().mutex);
        const auto it = state().sockets.find(s);
        if (it == state().sockets.end() || !it->second.writeNotifier)
            return;
        SocketEntry& entry = it->second;
        entry.writeNotifier->setEnabled(false);
        window = entry.window;
        msg = entry.msg;
        selection = entry.selection;
    }
    // A window that is gone drops the message, which is all that can be done with it.
    static_cast<void>(
        PostMessageWithHook(window, msg, s, WSAMAKESELECTREPLY(static_cast<WORD>(FD_WRITE), 0),
                            [s, selection](TMessage&) { return selectionCurrent(s, selection); }));
}

// Asks for (lEvent has FD_WRITE) or drops the write notification. The state lock must be held.
void selectWritable(SOCKET s, SocketEntry& entry, long lEvent,
                    std::unique_ptr<QSocketNotifier>& doomed)
{
    if ((lEvent & FD_WRITE) == 0) {
        doomed = std::move(entry.writeNotifier);
        return;
    }
    if (!entry.writeNotifier) {
        entry.writeNotifier = std::make_unique<QSocketNotifier>(entry.fd, QSocketNotifier::Write);
        QObject::connect(entry.writeNotifier.get(), &QSocketNotifier::activated,
                         entry.writeNotifier.get(), [s] { onWritable(s); });
    }
    // Due at once if the socket can take a datagram now.
    entry.writeNotifier->setEnabled(true);
}

// A send that would block makes the next FD_WRITE due, once the socket can take a datagram again.
void rearmWritable(SOCKET s)
{
    std::lock_guard lock(state().mutex);
    const auto it = state().sockets.find(s);
    if (it != state().sockets.end() && it->second.writeNotifier)
        enableNotifier(it->second.writeNotifier.get());
}

// Looks a socket up for a call; on failure the error is set and nullptr returned. The state lock
// must be held.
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

// The same for calls that need a socket with a local address: an unbound one is WSAEINVAL.
SocketEntry* lookupBound(SOCKET s)
{
    SocketEntry* entry = lookup(s);
    if (entry && !entry->bound) {
        fail(WSAEINVAL);
        return nullptr;
    }
    return entry;
}

bool readAddress(const sockaddr* name, int namelen, ::sockaddr_in& out)
{
    if (!name || namelen < kAddressSize) {
        fail(WSAEFAULT);
        return false;
    }
    sockaddr_in in;
    std::memcpy(&in, name, sizeof in);
    if (static_cast<u_short>(in.sin_family) != AF_INET) {
        fail(WSAEAFNOSUPPORT);
        return false;
    }
    out = {};
    out.sin_family = Posix::kAfInet;
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    return true;
}

void writeAddress(const ::sockaddr_in& in, sockaddr* name, int* namelen)
{
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = in.sin_port;
    out.sin_addr.s_addr = in.sin_addr.s_addr;
    std::memcpy(name, &out, sizeof out);
    *namelen = kAddressSize;
}

bool readInt(const char* optval, int optlen, int& value)
{
    if (optlen < static_cast<int>(sizeof value)) {
        fail(WSAEFAULT);
        return false;
    }
    std::memcpy(&value, optval, sizeof value);
    return true;
}

int setPosixOption(int fd, int name, const void* value, socklen_t size)
{
    if (::setsockopt(fd, Posix::kSolSocket, name, value, size) != 0)
        return failErrno();
    return 0;
}

int receive(int fd, char* buf, int len, int flags, sockaddr* from, int* fromlen)
{
    if (len < 0 || (!buf && len > 0) || (from && (!fromlen || *fromlen < kAddressSize)))
        return fail(WSAEFAULT);
    if (flags != 0)
        return fail(WSAEOPNOTSUPP);
    char none = 0;
    ::sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    ssize_t received = 0;
    do {
        // MSG_TRUNC makes the result the datagram's full length, so a cut one is recognised.
        received = ::recvfrom(fd, buf ? buf : &none, static_cast<std::size_t>(len), MSG_TRUNC,
                              reinterpret_cast<::sockaddr*>(&peer), &peerSize);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return failErrno();
    if (from)
        writeAddress(peer, from, fromlen);
    if (received > len)
        return fail(WSAEMSGSIZE);
    return static_cast<int>(received);
}

Testing::ResolveResult systemResolve(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = Posix::kAfInet;
    hints.ai_socktype = ::SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    Testing::ResolveResult result;
    if (rc != 0) {
        result.error = fromResolverError(rc, errno);
        return result;
    }
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_canonname && result.name.empty())
            result.name = ai->ai_canonname;
        if (ai->ai_family != Posix::kAfInet || !ai->ai_addr)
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

Testing::ResolveResult resolve(const std::string& name, const Resolver& resolver)
{
    Testing::ResolveResult result;
    try {
        result = resolver ? resolver(name) : systemResolve(name);
    } catch (...) {
        result = {};
        result.error = WSANO_RECOVERY;
    }
    if (result.error == 0 && result.addresses.empty())
        result.error = WSANO_DATA;
    if (result.name.empty())
        result.name = name;
    return result;
}

// Writes the host entry and everything it points to into buf, pointers aligned, and returns the
// completion's lParam. Nothing is written unless all of it fits.
LPARAM writeHostEntry(const Testing::ResolveResult& result, char* buf, int buflen)
{
    if (result.error != 0)
        return WSAMAKEASYNCREPLY(0, static_cast<WORD>(result.error));
    const std::size_t count = result.addresses.size();
    const auto start = reinterpret_cast<std::uintptr_t>(buf);
    const std::size_t pad = (alignof(hostent) - start % alignof(hostent)) % alignof(hostent);
    const std::size_t aliasesAt = pad + sizeof(hostent);
    const std::size_t listAt = aliasesAt + sizeof(char*);
    const std::size_t addressesAt = listAt + (count + 1) * sizeof(char*);
    const std::size_t nameAt = addressesAt + count * sizeof(unsigned);
    const std::size_t needed = nameAt + result.name.size() + 1;
    // needed is at least the size of a host entry, so it never reads as 1.
    const auto neededWord = static_cast<WORD>(std::min<std::size_t>(needed, 0xFFFF));
    if (needed > static_cast<std::size_t>(buflen))
        return WSAMAKEASYNCREPLY(neededWord, WSAENOBUFS);

    // Copied in byte-wise: buf has no objects of these types yet, and the copies create them.
    const auto put = [buf](std::size_t at, const auto& value) {
        std::memcpy(buf + at, &value, sizeof value);
    };
    char* name = buf + nameAt;
    std::memcpy(name, result.name.c_str(), result.name.size() + 1);
    put(aliasesAt, static_cast<char*>(nullptr));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t addressAt = addressesAt + i * sizeof(unsigned);
        put(addressAt, result.addresses[i]);
        put(listAt + i * sizeof(char*), buf + addressAt);
    }
    put(listAt + count * sizeof(char*), static_cast<char*>(nullptr));
    put(pad, hostent{name, reinterpret_cast<char**>(buf + aliasesAt), static_cast<short>(AF_INET),
                     static_cast<short>(sizeof(unsigned)), reinterpret_cast<char**>(buf + listAt)});
    return WSAMAKEASYNCREPLY(neededWord, 0);
}

// Keeps a lookup pending while its completion is on its way. Whatever way the completion ends
// (dispatched, dropped with its window, or never posted), the last copy takes it off the list.
class LookupTicket {
public:
    explicit LookupTicket(HANDLE task)
        : m_task(task)
    {
    }
    ~LookupTicket()
    {
        std::lock_guard lock(state().mutex);
        state().pendingLookups.erase(m_task);
    }
    LookupTicket(const LookupTicket&) = delete;
    LookupTicket& operator=(const LookupTicket&) = delete;

    // True once, for a lookup that was neither cancelled nor completed.
    bool complete() const
    {
        std::lock_guard lock(state().mutex);
        return state().pendingLookups.erase(m_task) == 1;
    }

private:
    const HANDLE m_task;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int digitValue(char c, int base)
{
    int value = -1;
    if (isDigit(c))
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

} // namespace

namespace {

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
                  "udpchat sockets layer over POSIX datagram sockets");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    rlimit files{};
    const bool known = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY;
    data->iMaxSockets =
        static_cast<unsigned short>(known ? std::min<rlim_t>(files.rlim_cur, 0xFFFF) : 0xFFFF);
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

int WSAGetLastError() { return tLastError; }

void WSASetLastError(int error) { tLastError = error; }

SOCKET socket(int af, int type, int protocol)
{
    std::lock_guard lock(state().mutex);
    if (state().startups == 0)
        return failSocket(WSANOTINITIALISED);
    if (const int error = takeInjected(Testing::Call::Socket))
        return failSocket(error);
    if (af != AF_INET)
        return failSocket(WSAEAFNOSUPPORT);
    if (type != SOCK_DGRAM)
        return failSocket(WSAESOCKTNOSUPPORT);
    if (protocol != 0 && protocol != IPPROTO_UDP)
        return failSocket(WSAEPROTONOSUPPORT);
    // Handles step by 4 from 0x100, so the counter meets neither 0 nor INVALID_SOCKET before it
    // would wrap; a handle is never given out twice.
    if (state().nextSocket > INVALID_SOCKET - kSocketStep)
        return failSocket(WSAEMFILE);
    const int fd = ::socket(Posix::kAfInet, ::SOCK_DGRAM | SOCK_CLOEXEC, ::IPPROTO_UDP);
    if (fd < 0)
        return failSocket(fromErrno(errno));
    // Best effort: the forced size needs privilege, the plain one is capped by the system; a
    // socket with the default buffer still works, so neither result is checked.
    const int size = kReceiveBufferBytes;
    if (::setsockopt(fd, Posix::kSolSocket, Posix::kSoRcvBufForce, &size, sizeof size) != 0)
        static_cast<void>(
            ::setsockopt(fd, Posix::kSolSocket, Posix::kSoRcvBuf, &size, sizeof size));
    const SOCKET handle = state().nextSocket;
    state().nextSocket += kSocketStep;
    state().sockets[handle].fd = fd;
    return handle;
}

int closesocket(SOCKET s)
{
    SocketEntry doomed;
    {
        std::lock_guard lock(state().mutex);
        if (!lookup(s))
            return SOCKET_ERROR;
        auto it = state().sockets.find(s);
        doomed = std::move(it->second);
        state().sockets.erase(it);
    }
    releaseSocket(doomed);
    return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    int fd = -1;
    {
        std::lock_guard lock(state().mutex);
        const SocketEntry* entry = lookup(s);
        if (!entry)
            return SOCKET_ERROR;
        fd = entry->fd;
    }
    if (!optval)
        return fail(WSAEFAULT);
    if (level != SOL_SOCKET)
        return fail(WSAENOPROTOOPT);
    int value = 0;
    switch (optname) {
    case SO_REUSEADDR:
    case SO_BROADCAST: {
        if (!readInt(optval, optlen, value))
            return SOCKET_ERROR;
        const int on = value != 0;
        return setPosixOption(fd,
                              optname == SO_REUSEADDR ? Posix::kSoReuseAddr : Posix::kSoBroadcast,
                              &on, sizeof on);
    }
    case SO_RCVBUF:
    case SO_SNDBUF:
        if (!readInt(optval, optlen, value))
            return SOCKET_ERROR;
        return setPosixOption(fd, optname == SO_RCVBUF ? Posix::kSoRcvBuf : Posix::kSoSndBuf,
                              &value, sizeof value);
    case SO_LINGER: {
        linger requested;
        if (optlen < static_cast<int>(sizeof requested))
            return fail(WSAEFAULT);
        std::memcpy(&requested, optval, sizeof requested);
        const ::linger applied{requested.l_onoff != 0, requested.l_linger};
        return setPosixOption(fd, Posix::kSoLinger, &applied, sizeof applied);
    }
    case SO_DONTLINGER: {
        if (!readInt(optval, optlen, value))
            return SOCKET_ERROR;
        // Only switches lingering; the time set earlier with SO_LINGER stays.
        ::linger current{};
        socklen_t size = sizeof current;
        if (::getsockopt(fd, Posix::kSolSocket, Posix::kSoLinger, &current, &size) != 0)
            return failErrno();
        current.l_onoff = value == 0;
        return setPosixOption(fd, Posix::kSoLinger, &current, sizeof current);
    }
    default:
        return fail(WSAENOPROTOOPT);
    }
}

int bind(SOCKET s, const sockaddr* name, int namelen)
{
    int fd = -1;
    ::sockaddr_in address{};
    {
        std::lock_guard lock(state().mutex);
        if (state().startups == 0)
            return fail(WSANOTINITIALISED);
        if (const int error = takeInjected(Testing::Call::Bind))
            return fail(error);
        const SocketEntry* entry = lookup(s);
        if (!entry)
            return SOCKET_ERROR;
        if (!readAddress(name, namelen, address))
            return SOCKET_ERROR;
        fd = entry->fd;
    }
    // A socket bound already, by bind or by its first send, is refused with EINVAL.
    if (::bind(fd, reinterpret_cast<const ::sockaddr*>(&address), sizeof address) != 0)
        return failErrno();
    std::lock_guard lock(state().mutex);
    if (const auto it = state().sockets.find(s); it != state().sockets.end())
        it->second.bound = true;
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen)
{
    int fd = -1;
    {
        std::lock_guard lock(state().mutex);
        const SocketEntry* entry = lookupBound(s);
        if (!entry)
            return SOCKET_ERROR;
        fd = entry->fd;
    }
    if (!name || !namelen || *namelen < kAddressSize)
        return fail(WSAEFAULT);
    ::sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<::sockaddr*>(&address), &size) != 0)
        return failErrno();
    writeAddress(address, name, namelen);
    return 0;
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen)
{
    int fd = -1;
    bool rearm = false;
    std::uint32_t selection = 0;
    {
        std::lock_guard lock(state().mutex);
        const SocketEntry* entry = lookupBound(s);
        if (!entry)
            return SOCKET_ERROR;
        fd = entry->fd;
        rearm = entry->messageOutstanding;
        selection = entry->selection;
    }
    const int result = receive(fd, buf, len, flags, from, fromlen);
    if (rearm)
        rearmReadable(s, fd, selection);
    return result;
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen)
{
    int fd = -1;
    bool bound = false;
    {
        std::lock_guard lock(state().mutex);
        const SocketEntry* entry = lookup(s);
        if (!entry)
            return SOCKET_ERROR;
        fd = entry->fd;
        bound = entry->bound;
    }
    if (len < 0 || (!buf && len > 0))
        return fail(WSAEFAULT);
    ::sockaddr_in address{};
    if (!readAddress(to, tolen, address))
        return SOCKET_ERROR;
    if (flags != 0)
        return fail(WSAEOPNOTSUPP);
    if (address.sin_port == 0 || address.sin_addr.s_addr == INADDR_ANY)
        return fail(WSAEADDRNOTAVAIL);
    const char none = 0;
    ssize_t sent = 0;
    do {
        sent = ::sendto(fd, buf ? buf : &none, static_cast<std::size_t>(len), MSG_NOSIGNAL,
                        reinterpret_cast<const ::sockaddr*>(&address), sizeof address);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        const int error = fromErrno(errno);
        if (error == WSAEWOULDBLOCK)
            rearmWritable(s);
        return fail(error);
    }
    // The first send binds the socket to an address of the system's choice.
    if (!bound) {
        std::lock_guard lock(state().mutex);
        if (const auto it = state().sockets.find(s); it != state().sockets.end())
            it->second.bound = true;
    }
    return static_cast<int>(sent);
}

int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long lEvent)
{
    std::unique_ptr<QSocketNotifier> doomed;
    std::unique_ptr<QSocketNotifier> doomedWrite;
    {
        std::lock_guard lock(state().mutex);
        SocketEntry* entry = lookup(s);
        if (!entry)
            return SOCKET_ERROR;
        if (!onMainThread() || (lEvent & ~(FD_READ | FD_WRITE)) != 0)
            return fail(WSAEINVAL);
        const int flags = ::fcntl(entry->fd, F_GETFL);
        if (flags < 0 || ::fcntl(entry->fd, F_SETFL, flags | O_NONBLOCK) != 0)
            return failErrno();
        ++entry->selection;
        entry->messageOutstanding = false;
        entry->window = window;
        entry->msg = msg;
        selectWritable(s, *entry, lEvent, doomedWrite);
        if ((lEvent & FD_READ) == 0) {
            doomed = std::move(entry->notifier);
        } else {
            if (!entry->notifier) {
                entry->notifier =
                    std::make_unique<QSocketNotifier>(entry->fd, QSocketNotifier::Read);
                QObject::connect(entry->notifier.get(), &QSocketNotifier::activated,
                                 entry->notifier.get(), [s] { onReadable(s); });
            }
            entry->notifier->setEnabled(true);
        }
    }
    return 0;
}

HANDLE WSAAsyncGetHostByName(HWND window, UINT msg, const char* name, char* buf, int buflen)
{
    HANDLE task = 0;
    Resolver resolver;
    {
        std::lock_guard lock(state().mutex);
        if (state().startups == 0)
            return failTask(WSANOTINITIALISED);
        if (const int error = takeInjected(Testing::Call::AsyncGetHostByName))
            return failTask(error);
        if (!name || !buf || buflen < 0)
            return failTask(WSAEFAULT);
        task = state().nextLookup++;
        state().pendingLookups.insert(task);
        resolver = state().resolver;
    }
    auto ticket = std::make_shared<LookupTicket>(task);
    try {
        // The helper thread gets no access to buf: only the hook, on the main thread, writes it.
        std::thread([ticket, query = std::string(name), resolver = std::move(resolver), window, msg,
                     task, buf, buflen]() mutable {
            auto hook = [ticket = std::move(ticket), result = resolve(query, resolver), buf,
                         buflen](TMessage& message) {
                if (!ticket->complete())
                    return false;
                message.LParam = writeHostEntry(result, buf, buflen);
                return true;
            };
            // A window that is gone drops the completion; the ticket then ends the lookup.
            static_cast<void>(PostMessageWithHook(window, msg, task, 0, std::move(hook)));
        }).detach();
    } catch (const std::system_error&) {
        // The ticket goes with this scope and ends the lookup.
        return failTask(WSAENOBUFS);
    }
    return task;
}

int WSACancelAsyncRequest(HANDLE asyncTaskHandle)
{
    std::lock_guard lock(state().mutex);
    if (state().startups == 0)
        return fail(WSANOTINITIALISED);
    if (state().pendingLookups.erase(asyncTaskHandle) == 0)
        return fail(WSAEINVAL);
    return 0;
}

// Parses the dotted forms: one to four parts separated by dots, each decimal, octal (leading 0) or
// hexadecimal (0x); the last part fills the remaining bytes. A blank ends the address. An empty
// string is not an address and gives INADDR_NONE, as does 255.255.255.255 by its value.
u_long inet_addr(const char* cp)
{
    if (!cp)
        return INADDR_NONE;
    std::array<std::uint32_t, 4> parts = {};
    std::size_t count = 0;
    const char* p = cp;
    for (;;) {
        if (!isDigit(*p))
            return INADDR_NONE;
        int base = 10;
        if (*p == '0') {
            ++p;
            base = 8;
            if (*p == 'x' || *p == 'X') {
                ++p;
                base = 16;
                if (digitValue(*p, base) < 0)
                    return INADDR_NONE;
            }
        }
        std::uint64_t value = 0;
        for (int digit = digitValue(*p, base); digit >= 0; digit = digitValue(*++p, base)) {
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
            if (value > 0xFFFFFFFF)
                return INADDR_NONE;
        }
        if (count == parts.size())
            return INADDR_NONE;
        parts[count++] = static_cast<std::uint32_t>(value);
        if (*p != '.')
            break;
        ++p;
    }
    if (*p != '\0' && !isBlank(*p))
        return INADDR_NONE;

    // The most each part may hold, by the number of parts.
    static constexpr std::uint32_t limits[4][4] = {
        {0xFFFFFFFF}, {0xFF, 0xFFFFFF}, {0xFF, 0xFF, 0xFFFF}, {0xFF, 0xFF, 0xFF, 0xFF}};
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i] > limits[count - 1][i])
            return INADDR_NONE;
        const int shift = i + 1 == count ? 0 : 8 * static_cast<int>(3 - i);
        address |= parts[i] << shift;
    }
    return htonl(address);
}

u_short htons(u_short hostshort)
{
    if constexpr (std::endian::native == std::endian::big)
        return hostshort;
    else
        return static_cast<u_short>((hostshort >> 8) | (hostshort << 8));
}

u_short ntohs(u_short netshort) { return htons(netshort); }

u_long htonl(u_long hostlong)
{
    if constexpr (std::endian::native == std::endian::big)
        return hostlong;
    else
        return (hostlong >> 24) | ((hostlong >> 8) & 0xFF00) | ((hostlong << 8) & 0xFF0000)
               | (hostlong << 24);
}

u_long ntohl(u_long netlong) { return htonl(netlong); }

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
