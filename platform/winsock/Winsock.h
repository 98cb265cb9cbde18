#pragma once

// The sockets layer: the version 1.1 calls that the program uses, over POSIX sockets.
//
// Everything is declared in namespace Winsock so that it never meets the POSIX declarations of
// the same names; code above the platform layer says `using namespace Winsock;`. Errors are
// reported as this layer's own numbers (WSAGetLastError), never as errno values.

#include "platform/addresses/PeerAddress.h"
#include "platform/messages/Messages.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Winsock {

using SOCKET = std::uint32_t;
using u_short = std::uint16_t;
using u_long = std::uint32_t;

constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int AF_INET6 = 23;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_UDP = 17;
constexpr int IPPROTO_IPV6 = 41;

// An IPv6 socket that takes IPv6 alone, with IPv4 left to a socket of its own (IPPROTO_IPV6).
constexpr int IPV6_V6ONLY = 27;

constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_REUSEADDR = 0x0004;
constexpr int SO_BROADCAST = 0x0020;
constexpr int SO_LINGER = 0x0080;
constexpr int SO_DONTLINGER = ~SO_LINGER; // 0xFF7F in its 16 bits
constexpr int SO_SNDBUF = 0x1001;
constexpr int SO_RCVBUF = 0x1002;

constexpr u_long INADDR_ANY = 0x00000000;
constexpr u_long INADDR_NONE = 0xFFFFFFFF;

// Network events of WSAAsyncSelect.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;

constexpr WORD WSAMAKEWORD(std::uint8_t low, std::uint8_t high)
{
    return static_cast<WORD>(low | (high << 8));
}
constexpr LPARAM WSAMAKESELECTREPLY(WORD event, WORD error) { return MAKELPARAM(event, error); }
constexpr LPARAM WSAMAKEASYNCREPLY(WORD buflen, WORD error) { return MAKELPARAM(buflen, error); }
constexpr WORD WSAGETSELECTEVENT(LPARAM lParam) { return LOWORD(lParam); }
constexpr WORD WSAGETSELECTERROR(LPARAM lParam) { return HIWORD(lParam); }
constexpr WORD WSAGETASYNCERROR(LPARAM lParam) { return HIWORD(lParam); }

// Error numbers, as the sockets layer defines them.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};

struct in_addr {
    u_long s_addr; // network byte order
};

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};

// The 16-byte IPv4 socket address.
struct sockaddr_in {
    short sin_family;
    u_short sin_port; // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

// Its bytes are u.Byte: the host's headers make s6_addr a macro.
struct in6_addr {
    union {
        unsigned char Byte[16];
        unsigned short Word[8];
    } u;
};

// The 28-byte IPv6 socket address; sin6_scope_id is the zone, the interface's number.
struct sockaddr_in6 {
    short sin6_family;
    u_short sin6_port; // network byte order
    u_long sin6_flowinfo;
    in6_addr sin6_addr;
    u_long sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6) == 28);

// The longest text inet_ntop writes for IPv6, with its terminating zero and a zone.
constexpr std::size_t INET6_ADDRSTRLEN = 65;

// The value of SO_LINGER.
struct linger {
    u_short l_onoff;
    u_short l_linger; // seconds
};

// The host entry that WSAAsyncGetHostByName writes into the caller's buffer, together with
// everything it points to.
struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

// Start-up and clean-up are counted per process. WSAStartup returns its error number directly;
// the final WSACleanup closes every socket still open and cancels every pending lookup.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();

int WSAGetLastError();
// Sets the last error; the system's error (below) is cleared with it.
void WSASetLastError(int error);

// What the system itself reported for the calling thread's last error, kept beside this layer's
// number: several system errors share one number (EACCES and EPERM are both WSAEACCES, every errno
// without a number of its own is WSAEINVAL), and a lookup's number does not say whether a name
// server answered. Set with every last error; None where the layer found the fault itself.
struct WSASystemError {
    enum class Source : std::uint8_t { None, Errno, Resolver };
    Source source = Source::None;
    int code = 0; // the errno value, or the system resolver's own code
};
WSASystemError WSAGetLastSystemError();

// What a resolver's answer means, whatever the system's own numbering.
enum class WSALookupAnswer : std::uint8_t {
    Unknown,    // not the resolver's answer (a system error, or none recorded)
    NoSuchName, // the name service answered that the name does not exist
    NoAnswer,   // no name service answered in time, or it failed for now
    NoAddress,  // the name exists but has no address of the family asked for
    Failed,     // the name service failed for good
};
WSALookupAnswer WSALookupAnswerOf(const WSASystemError& error);

// The system's own words for the error ("Permission denied", the resolver's text); empty for None.
// Any thread.
std::string WSASystemErrorText(const WSASystemError& error);

// A datagram socket of family AF_INET or AF_INET6; a family the host cannot open fails with
// WSAEAFNOSUPPORT (or the host's refusal, WSAEACCES in a sandbox).
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
// Addresses are sockaddr_in (16 bytes) on an AF_INET socket and sockaddr_in6 (28 bytes) on an
// AF_INET6 one; another family fails with WSAEAFNOSUPPORT, a shorter length with WSAEFAULT.
int bind(SOCKET s, const sockaddr* name, int namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);

// Receives one datagram, in the order they arrived: the oldest that FD_READ's reading ahead
// holds; while FD_READ is selected, nothing else (an empty queue fails with WSAEWOULDBLOCK, and
// FD_READ is posted only once a datagram is queued); otherwise one from the socket. One longer than
// len fills the buffer with its first len bytes, is discarded, and fails with WSAEMSGSIZE; an error
// the system reported while reading ahead fails this call in its place. Re-arms the FD_READ
// notification of WSAAsyncSelect.
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
// Sends one datagram. On a non-blocking socket whose send buffer is full it fails with
// WSAEWOULDBLOCK (and makes FD_WRITE due); a refusal by the network layer fails with its number
// (WSAENETUNREACH no route, WSAEHOSTUNREACH an unreachable route, WSAEACCES a prohibit route or a
// firewall). An IPv6 address that needs a zone (link-local, small-scope multicast) and has none
// fails with WSAEDESTADDRREQ; a zone that names no interface with WSAEADDRNOTAVAIL.
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);

// Asks for msg to be posted to window on the given network events (wParam the socket, lParam
// WSAMAKESELECTREPLY(event, 0)); makes the socket non-blocking. FD_READ: a helper thread reads
// datagrams ahead into a queue of the socket, bounded by bytes (when it is full the system's
// receive buffer holds the rest); one message per readiness, and the next only after a recvfrom,
// so every waiting datagram leads to exactly one message. A selection without FD_READ stops the
// reading ahead and keeps what it read for recvfrom; closesocket stops it and discards the queue.
// FD_WRITE: one message as soon as the socket can take a datagram, and the next only after a sendto
// has failed with WSAEWOULDBLOCK. Other events fail with WSAEINVAL; lEvent 0 cancels. A message
// still queued for an earlier request, or for a socket since closed, is dropped. Main thread only.
int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long lEvent);

// As WSAAsyncGetHostByName, for the name's IPv6 addresses: the host entry's h_addrtype is
// AF_INET6 and its h_length 16. The answer carries no zone.
HANDLE WSAAsyncGetHostByName6(HWND window, UINT msg, const char* name, char* buf, int buflen);

// Starts an IPv4 lookup of name on a helper thread and returns its task handle at once (0 on
// failure). On completion msg is posted to window with wParam the task handle and lParam
// WSAMAKEASYNCREPLY(needed length, error); the host entry is written into buf on the main thread
// just before that message is dispatched, never earlier and never from another thread, and the
// main thread's last error (with WSAGetLastSystemError, the resolver's own answer) is set to the
// lookup's then, for the window's method to read. Nothing is written or posted for a lookup that
// was cancelled or whose window is gone.
HANDLE WSAAsyncGetHostByName(HWND window, UINT msg, const char* name, char* buf, int buflen);
int WSACancelAsyncRequest(HANDLE asyncTaskHandle);

u_long inet_addr(const char* cp);
// Text to address and back, for AF_INET (dotted, four decimal numbers) and AF_INET6 (every
// text form, no zone, no brackets; written in the short form): 1 when read, 0 when src is no
// address of the family, -1 with WSAEAFNOSUPPORT for another family. inet_ntop returns dst, or
// nullptr with WSAEFAULT when size is too small.
int inet_pton(int af, const char* src, void* dst);
const char* inet_ntop(int af, const void* src, char* dst, std::size_t size);

// A socket address as the peer address that travels on (an IPv4 or IPv6 record); nothing for
// another family or a length too short for its record.
std::optional<PeerAddress> PeerOf(const sockaddr* name, int namelen);
// The socket address of a peer into out, which has room for either record; returns its length.
int SocketAddressOf(const PeerAddress& peer, sockaddr_in6& out);
u_short htons(u_short hostshort);
u_short ntohs(u_short netshort);
u_long htonl(u_long hostlong);
u_long ntohl(u_long netlong);

} // namespace Winsock
