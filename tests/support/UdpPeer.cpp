#include "tests/support/UdpPeer.h"

#include <arpa/inet.h>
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

sockaddr_in makeAddress(const std::string& address, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        throw std::runtime_error("bad test address " + address);
    return sa;
}

} // namespace

UdpPeer::UdpPeer(std::uint16_t port, const std::string& address)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in sa = makeAddress(address, port);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int error = errno;
        ::close(m_fd);
        throw std::runtime_error(std::string("bind: ") + std::strerror(error));
    }
    socklen_t len = sizeof sa;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
}

UdpPeer::~UdpPeer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void UdpPeer::sendTo(const std::string& bytes, std::uint16_t port, const std::string& address)
{
    sockaddr_in sa = makeAddress(address, port);
    const ssize_t sent =
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (sent != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
}

std::optional<Datagram> UdpPeer::receive(std::chrono::milliseconds timeout)
{
    pollfd pfd{m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    std::vector<char> buffer(65536);
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{std::string(buffer.data(), static_cast<std::size_t>(n)), text,
                    ntohs(from.sin_port)};
}

std::vector<std::string> UdpPeer::receiveUpToFence()
{
    static const std::string kFence = "(fence)";
    sendTo(kFence, m_port);
    std::vector<std::string> got;
    while (const auto datagram = receive()) {
        if (datagram->bytes == kFence && datagram->fromPort == m_port)
            return got;
        got.push_back(datagram->bytes);
    }
    throw std::runtime_error("the fence never came back");
}

} // namespace TestSupport
