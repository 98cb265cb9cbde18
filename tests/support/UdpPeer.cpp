/*
 * Wraps one datagram socket that is bound in the constructor and closed in the destructor. Every
 * address text goes through makeAddress, so IPv4 and IPv6 share the same paths for binding and
 * sending, and receive() tells the families apart by what the system filled in. The fence is built
 * from the public calls: the peer sends to its own bound address and port, then reads until that
 * datagram returns.
 */
#include "tests/support/UdpPeer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace TestSupport {

namespace {

// An IPv4 or IPv6 address (with a zone after "%"), read as the system's tools read it.
sockaddr_storage makeAddress(const std::string& address, std::uint16_t port, socklen_t& size)
{
    // AI_NUMERICHOST keeps this from asking a name server: a host name fails at once. getaddrinfo
    // also turns the zone after "%" into the scope id that a link-local address needs.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found)
        throw std::runtime_error("bad test address " + address);
    sockaddr_storage sa{};
    std::memcpy(&sa, found->ai_addr, found->ai_addrlen);
    size = found->ai_addrlen;
    ::freeaddrinfo(found);
    // No service was given to getaddrinfo, so the port is filled in here, at the place the family
    // keeps it.
    if (sa.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(&sa)->sin_port = htons(port);
    return sa;
}

} // namespace

UdpPeer::UdpPeer(std::uint16_t port, const std::string& address)
    : m_address(address)
{
    socklen_t size = 0;
    sockaddr_storage sa = makeAddress(address, port, size);
    m_fd = ::socket(sa.ss_family, SOCK_DGRAM, 0);
    if (m_fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), size) != 0) {
        // close() may overwrite errno, so the reason is saved first. The descriptor has to be
        // closed here because the destructor does not run when a constructor throws.
        const int error = errno;
        ::close(m_fd);
        throw std::runtime_error(std::string("bind: ") + std::strerror(error));
    }
    // With port 0 the system picks the port at bind, so the real number has to be read back. The
    // fence and the tests rely on it.
    socklen_t len = sizeof sa;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = sa.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

UdpPeer::~UdpPeer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void UdpPeer::sendTo(const std::string& bytes, std::uint16_t port, const std::string& address)
{
    socklen_t size = 0;
    const sockaddr_storage sa = makeAddress(address, port, size);
    const ssize_t sent =
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&sa), size);
    if (sent != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
}

std::optional<Datagram> UdpPeer::receive(std::chrono::milliseconds timeout)
{
    pollfd pfd{m_fd, POLLIN, 0};
    // Zero means the time ran out and a negative result means poll failed, which includes a signal
    // interrupting it. The caller sees nullopt for both.
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    // No UDP payload is this long, since its 16-bit length field also counts the header, so a
    // datagram is not cut short.
    std::vector<char> buffer(65536);
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0)
        return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    std::uint16_t port = 0;
    if (from.ss_family == AF_INET6) {
        const auto* six = reinterpret_cast<const sockaddr_in6*>(&from);
        ::inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text);
        port = ntohs(six->sin6_port);
    } else {
        const auto* four = reinterpret_cast<const sockaddr_in*>(&from);
        ::inet_ntop(AF_INET, &four->sin_addr, text, sizeof text);
        port = ntohs(four->sin_port);
    }
    // The length comes from n, so zero bytes in the payload are kept and an empty datagram gives
    // an empty string, not nullopt.
    return Datagram{std::string(buffer.data(), static_cast<std::size_t>(n)), text, port};
}

std::vector<std::string> UdpPeer::receiveUpToFence()
{
    static const std::string kFence = "(fence)";
    sendTo(kFence, m_port, m_address);
    std::vector<std::string> got;
    while (const auto datagram = receive()) {
        // The sender's port is compared too, so a datagram from another port that happens to carry
        // the same text is kept as data. The marker itself is not part of the result.
        if (datagram->bytes == kFence && datagram->fromPort == m_port)
            return got;
        got.push_back(datagram->bytes);
    }
    throw std::runtime_error("the fence never came back");
}

} // namespace TestSupport
