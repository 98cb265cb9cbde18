#pragma once

// A plain POSIX datagram socket for tests: the other side of the conversation, written without
// any of the program's own layers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

struct Datagram {
    std::string bytes;
    std::string fromAddress;
    std::uint16_t fromPort = 0;
};

class UdpPeer {
public:
    // Binds to address:port (port 0 lets the system choose); an IPv6 address (a zone after "%"
    // for a link-local one) makes an IPv6 peer, which sends to IPv6 addresses. Throws
    // std::runtime_error on failure.
    explicit UdpPeer(std::uint16_t port = 0, const std::string& address = "127.0.0.1");
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t port() const { return m_port; }
    int descriptor() const { return m_fd; }

    void sendTo(const std::string& bytes, std::uint16_t port,
                const std::string& address = "127.0.0.1");

    // Waits up to timeout for one datagram.
    std::optional<Datagram>
    receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    // Sends itself a marker and gives the bytes of every datagram that came before it. Loopback
    // keeps the order in which datagrams were sent, so this is everything sent to the peer so far,
    // and "nothing came" needs no waiting for a clock. Throws std::runtime_error when the marker
    // does not come back.
    std::vector<std::string> receiveUpToFence();

private:
    std::string m_address;
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace TestSupport
