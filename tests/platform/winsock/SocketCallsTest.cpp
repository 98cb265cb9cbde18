// The calls on one socket: socket, bind, getsockname, setsockopt, recvfrom, sendto.

#include "tests/platform/winsock/WinsockFixture.h"
#include "tests/platform/winsock/PosixProbe.h"
#include "tests/support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace WinsockTests {
namespace {

// Refused arguments come first, then an injected failure, then two good sockets whose handles are
// compared. For an AF_INET datagram socket both protocol 0 and IPPROTO_UDP are accepted.
TEST_F(WinsockTest, SocketAcceptsOnlyIpDatagrams)
{
    struct Case {
        int af, type, protocol, error;
    };
    // A row carries one unsupported argument, and its error names that argument. The second row
    // pairs AF_INET6 with SOCK_STREAM and expects the type error, so AF_INET6 itself has to pass
    // the family check.
    const Case cases[] = {
        {6, SOCK_DGRAM, 0, WSAEAFNOSUPPORT},
        {AF_INET6, SOCK_STREAM, 0, WSAESOCKTNOSUPPORT},
        {AF_INET, SOCK_STREAM, 0, WSAESOCKTNOSUPPORT},
        {AF_INET, SOCK_DGRAM, 6, WSAEPROTONOSUPPORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.af << "/" << c.type << "/" << c.protocol);
        // Clears the code left by the previous row, so a call that fails without setting an error
        // is caught.
        WSASetLastError(0);
        EXPECT_EQ(socket(c.af, c.type, c.protocol), INVALID_SOCKET);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
    EXPECT_EQ(Testing::OpenSocketCount(), 0);

    Testing::FailNextCall(Testing::Call::Socket, WSAEMFILE);
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEMFILE);

    const SOCKET first = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(first, INVALID_SOCKET);
    // Zero is not handed out as a handle, although it is a valid descriptor number on POSIX
    // systems.
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(PosixProbe::IsCloseOnExec(Testing::DescriptorOf(first)));
    ASSERT_EQ(closesocket(first), 0);
    const SOCKET second = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(second, INVALID_SOCKET);
    // The closed handle is not reused at once. Otherwise closing the stale value below would
    // succeed and close second.
    EXPECT_NE(second, first);

    for (const SOCKET unknown : {first, INVALID_SOCKET}) {
        WSASetLastError(0);
        EXPECT_EQ(closesocket(unknown), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    }
}

TEST_F(WinsockTest, BindAndGetsockname)
{
    const SOCKET a = socket(AF_INET, SOCK_DGRAM, 0);
    const SOCKET b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in name{};
    int namelen = sizeof name;
    EXPECT_EQ(getsockname(a, reinterpret_cast<sockaddr*>(&name), &namelen), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    const sockaddr_in address = loopback(kPort);
    ASSERT_EQ(bind(a, asAddress(address), sizeof address), 0);
    // The failed bind leaves b unbound, which the later calls on it rely on.
    EXPECT_EQ(bind(b, asAddress(address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    const sockaddr_in other = loopback(kPort + 1);
    // A second bind is refused even for a free port, and the name read further down still shows
    // kPort.
    EXPECT_EQ(bind(a, asAddress(other), sizeof other), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    sockaddr_in wrongFamily = other;
    wrongFamily.sin_family = 23;
    struct Case {
        const sockaddr* name;
        int namelen;
        int error;
    };
    // These run on the unbound b with a free port, so the error comes from the argument alone: a
    // null address, a length of 15 where 16 is needed, or the family 23.
    const Case cases[] = {
        {nullptr, sizeof other, WSAEFAULT},
        {asAddress(other), sizeof other - 1, WSAEFAULT},
        {asAddress(wrongFamily), sizeof wrongFamily, WSAEAFNOSUPPORT},
    };
    for (const Case& c : cases) {
        WSASetLastError(0);
        EXPECT_EQ(bind(b, c.name, c.namelen), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }

    ASSERT_EQ(getsockname(a, reinterpret_cast<sockaddr*>(&name), &namelen), 0);
    EXPECT_EQ(namelen, 16);
    EXPECT_EQ(name.sin_family, AF_INET);
    EXPECT_EQ(name.sin_port, htons(kPort));
    EXPECT_EQ(name.sin_addr.s_addr, kLoopback);
    // The length is read on entry as the room available, and 8 bytes cannot hold the 16 of a
    // sockaddr_in.
    namelen = 8;
    EXPECT_EQ(getsockname(a, reinterpret_cast<sockaddr*>(&name), &namelen), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    // Fails once although address and socket are fine. The same bind then works, which also shows
    // that none of the refused calls had bound b.
    Testing::FailNextCall(Testing::Call::Bind, WSAEACCES);
    EXPECT_EQ(bind(b, asAddress(other), sizeof other), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEACCES);
    EXPECT_EQ(bind(b, asAddress(other), sizeof other), 0);
}

// Options are set through the layer and read back from the descriptor under it, so a call that
// returned 0 without doing anything would be found out.
TEST_F(WinsockTest, SetsockoptAppliesWhatItSupports)
{
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    const int fd = Testing::DescriptorOf(s);
    // The length passed is the size of the argument's own type: 1 goes out as an int, the linger
    // value as its whole struct.
    const auto set = [s](int name, const auto& value) {
        return setsockopt(s, SOL_SOCKET, name, reinterpret_cast<const char*>(&value), sizeof value);
    };
    using PosixProbe::Option;
    ASSERT_EQ(set(SO_BROADCAST, 1), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::Broadcast), 1);
    ASSERT_EQ(set(SO_REUSEADDR, 1), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::ReuseAddress), 1);
    ASSERT_EQ(set(SO_REUSEADDR, 0), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::ReuseAddress), 0);
    ASSERT_EQ(set(SO_SNDBUF, 100000), 0);
    // At least, because the system may report more than was asked for; Linux doubles the value,
    // giving 200000 here.
    EXPECT_GE(PosixProbe::Read(fd, Option::SendBuffer), 100000);

    ASSERT_EQ(set(SO_LINGER, linger{1, 7}), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::LingerOn), 1);
    EXPECT_EQ(PosixProbe::Read(fd, Option::LingerSeconds), 7);
    // SO_DONTLINGER is the inverse of the on flag in SO_LINGER: 1 switches lingering off, 0
    // switches it on again with the 7 seconds set before.
    ASSERT_EQ(set(SO_DONTLINGER, 1), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::LingerOn), 0);
    ASSERT_EQ(set(SO_DONTLINGER, 0), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::LingerOn), 1);
    EXPECT_EQ(PosixProbe::Read(fd, Option::LingerSeconds), 7);

    const int on = 1;
    const char* value = reinterpret_cast<const char*>(&on);
    struct Case {
        SOCKET s;
        int level, name;
        const char* value;
        int length, error;
    };
    // A length of 2 is too short for an int or a linger. SO_BROADCAST is known at SOL_SOCKET but
    // not at IPPROTO_UDP.
    const Case cases[] = {
        {s, SOL_SOCKET, SO_BROADCAST, nullptr, 4, WSAEFAULT},
        {s, SOL_SOCKET, SO_BROADCAST, value, 2, WSAEFAULT},
        {s, SOL_SOCKET, SO_LINGER, value, 2, WSAEFAULT},
        {s, SOL_SOCKET, 0x1234, value, 4, WSAENOPROTOOPT},
        {s, IPPROTO_UDP, SO_BROADCAST, value, 4, WSAENOPROTOOPT},
        {s + 1, SOL_SOCKET, SO_BROADCAST, value, 4, WSAENOTSOCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option 0x" << std::hex << c.name);
        WSASetLastError(0);
        EXPECT_EQ(setsockopt(c.s, c.level, c.name, c.value, c.length), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
}

TEST_F(WinsockTest, RecvfromTakesWholeDatagramsOrReportsTheCut)
{
    const SOCKET s = boundSocket();
    UdpPeer peer;
    // The four wait in the socket's queue and are received in this order. An empty one is a real
    // datagram and takes up a receive of its own.
    peer.sendTo("", kPort);
    peer.sendTo("12345678", kPort);
    peer.sendTo("0123456789", kPort);
    peer.sendTo("next", kPort);

    char buf[8];
    sockaddr_in from;
    // Non-zero filler, so the zero check on sin_zero proves that recvfrom wrote those bytes.
    std::memset(&from, 0xEE, sizeof from);
    int fromlen = sizeof from;
    const auto receive = [&] {
        std::memset(buf, 0, sizeof buf);
        fromlen = sizeof from;
        return recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
    };
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(fromlen, 16);
    EXPECT_EQ(from.sin_family, AF_INET);
    EXPECT_EQ(from.sin_port, htons(peer.port()));
    EXPECT_EQ(from.sin_addr.s_addr, kLoopback);
    EXPECT_TRUE(std::all_of(std::begin(from.sin_zero), std::end(from.sin_zero),
                            [](char c) { return c == 0; }));

    ASSERT_EQ(receive(), 8);
    EXPECT_EQ(std::string(buf, 8), "12345678");

    from = {};
    // Ten bytes meet an 8-byte buffer: the first eight are delivered with the sender's address,
    // and "89" is lost instead of turning up in the next receive.
    ASSERT_EQ(receive(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    EXPECT_EQ(from.sin_port, htons(peer.port()));

    ASSERT_EQ(receive(), 4);
    EXPECT_EQ(std::string(buf, 4), "next");

    fromlen = 8;
    // Called directly because the lambda would put fromlen back to 16. The queue is empty and the
    // socket still blocks, so the length has to be checked before waiting or this would hang.
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromlen),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    // Non-blocking, without notifications.
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, 0), 0);
    EXPECT_EQ(receive(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    const SOCKET unbound = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(recvfrom(unbound, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockTest, SendtoSendsExactlyOneDatagram)
{
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    UdpPeer peer;
    const sockaddr_in to = loopback(peer.port());
    ASSERT_EQ(sendto(s, "hello", 5, 0, asAddress(to), sizeof to), 5);
    auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "hello");
    // The first send bound the socket to the port it came from.
    sockaddr_in name{};
    int namelen = sizeof name;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&name), &namelen), 0);
    EXPECT_EQ(ntohs(name.sin_port), got->fromPort);

    ASSERT_EQ(sendto(s, "", 0, 0, asAddress(to), sizeof to), 0);
    got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "");

    // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
    // header.
    std::vector<char> largest(65507, 'x');
    ASSERT_EQ(
        sendto(s, largest.data(), static_cast<int>(largest.size()), 0, asAddress(to), sizeof to),
        65507);
    got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes.size(), largest.size());

    // One byte over the limit now. The table below takes data() after this, since growing the
    // vector may move its storage.
    largest.push_back('x');
    sockaddr_in wrongFamily = to;
    wrongFamily.sin_family = 23;
    struct Case {
        const char* buf;
        int len;
        const sockaddr* to;
        int tolen, error;
    };
    const Case cases[] = {
        {"x", 1, nullptr, sizeof to, WSAEFAULT},
        {"x", 1, asAddress(to), sizeof to - 1, WSAEFAULT},
        {"x", 1, asAddress(wrongFamily), sizeof to, WSAEAFNOSUPPORT},
        {largest.data(), static_cast<int>(largest.size()), asAddress(to), sizeof to, WSAEMSGSIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        WSASetLastError(0);
        EXPECT_EQ(sendto(s, c.buf, c.len, 0, c.to, c.tolen), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
    // No refused send reached the peer, and no earlier send left an extra datagram behind.
    EXPECT_FALSE(peer.receive(std::chrono::milliseconds(0)));
}

} // namespace
} // namespace WinsockTests
