// The calling thread's last error, and this layer's numbers for the host's errors.

#include "platform/winsock/WinsockInternal_p.h"

#include "platform/winsock/SystemCalls_p.h"

#include <cerrno>
#include <system_error>

namespace Winsock {

namespace {

// Keeps a pair of records for each thread: a Winsock error number and the host error behind it, if
// there is one. Failing calls go through the fail helpers, which store both through
// Internal::setLastError and hand back the failure value that the caller's return type needs. Host
// errors are first translated by fromErrno or fromLookupError, which merge several causes into one
// number. The untranslated code therefore stays in the second record, from which the text and the
// lookup answer are made.
thread_local int tLastError = 0;
thread_local WSASystemError tSystemError;

// An errno without a number of its own here reads as an invalid argument: a failure every caller
// already handles, never mistaken for success or for would-block.
constexpr int kUnmappedErrno = WSAEINVAL;

} // namespace

int WSAGetLastError() { return tLastError; }

// The empty second argument drops any earlier host error, so its text cannot be paired with the
// new number.
void WSASetLastError(int error) { Internal::setLastError(error, {}); }

WSASystemError WSAGetLastSystemError() { return tSystemError; }

WSALookupAnswer WSALookupAnswerOf(const WSASystemError& error)
{
    // Only resolver codes can be classified; an errno value could coincide with one numerically,
    // so the source is checked before the code.
    if (error.source != WSASystemError::Source::Resolver)
        return WSALookupAnswer::Unknown;
    return Host::lookupAnswer(error.code);
}

std::string WSASystemErrorText(const WSASystemError& error)
{
    switch (error.source) {
    case WSASystemError::Source::None:
        break;
    case WSASystemError::Source::Errno:
        return std::generic_category().message(error.code);
    case WSASystemError::Source::Resolver:
        return Host::resolverText(error.code);
    }
    // Reached for Source::None, as after fail(), which records no host error: the text is empty.
    return {};
}

namespace Internal {

void setLastError(int error, WSASystemError system)
{
    tLastError = error;
    tSystemError = system;
}

int fail(int error)
{
    setLastError(error, {});
    return SOCKET_ERROR;
}

// Takes the raw errno value. For example, ENFILE stores WSAEMFILE, the same number as EMFILE,
// while the system record keeps ENFILE and so its own text.
int failErrno(int error)
{
    setLastError(fromErrno(error), {WSASystemError::Source::Errno, error});
    return SOCKET_ERROR;
}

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

// Call only with the code of a failure: 0 has no case and would come back as WSAEINVAL.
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
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so this case covers both, and a second
    // label would not compile.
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
    case ENODEV: // an IPv6 zone whose interface has gone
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
        return kUnmappedErrno;
    }
}

// systemError matters only for LookupError::System, and is ignored otherwise.
int fromLookupError(LookupError error, int systemError)
{
    switch (error) {
    case LookupError::NotFound:
        return WSAHOST_NOT_FOUND;
    case LookupError::TryAgain:
        return WSATRY_AGAIN;
    case LookupError::NoData:
        return WSANO_DATA;
    case LookupError::OutOfMemory:
        return WSAENOBUFS;
    case LookupError::System:
        return fromErrno(systemError);
    case LookupError::Other:
        break;
    }
    return WSANO_RECOVERY;
}

} // namespace Internal

} // namespace Winsock
