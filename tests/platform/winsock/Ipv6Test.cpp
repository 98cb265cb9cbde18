// The IPv6 forms beside the IPv4 ones: the 28-byte record, the IPv6-only option, the family
// refused, IPv6 lookups, and the text of an address.

#include "tests/platform/winsock/WinsockFixture.h"

#include <array>

namespace WinsockTests {
namespace {

// Drives IPv6 datagram sockets, lookups and address text through the Winsock calls, and checks
// return values, WSAGetLastError and the messages that reach the fixture's window. Records are
// made here from text, port and zone, and passed on through asAddress6. Where an answer comes by
// message, the test starts the request, pumps until the message is counted and then reads the
// data. The error is read straight after the call that failed, since a later call may replace it.
sockaddr_in6 ipv6(const char* text, u_short port, std::uint32_t zone = 0)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET6, text, address.sin6_addr.u.Byte), 1) << text;
    address.sin6_scope_id = zone;
    return address;
}

// The result points at the caller's own record, so that record must live as long as the pointer is
// used.
const sockaddr* asAddress6(const sockaddr_in6& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

TEST_F(WinsockTest, Ipv6SocketReceivesWithTheSendersRecord)
{
    const SOCKET s = socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    // The option is set before bind, since it decides whether the bound port takes IPv4 traffic as
    // well.
    const int on = 1;
    ASSERT_EQ(setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on),
                         sizeof on),
              0);
    const sockaddr_in6 any = ipv6("::", kPort);
    ASSERT_EQ(bind(s, asAddress6(any), sizeof any), 0) << WSAGetLastError();
    // The IPv4 record is another family's.
    const sockaddr_in four = loopback(kPort);
    // The socket is bound by now, so this error also shows that the family is judged before the
    // earlier bind.
    EXPECT_EQ(bind(s, asAddress(four), sizeof four), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);

    // The peer's port is not fixed here; the checks below ask peer.port() for it.
    UdpPeer peer(0, "::1");
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    peer.sendTo("over six", kPort, "::1");
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 1; }));
    EXPECT_EQ(messages(WM_SOCKET)[0].WParam, s);

    // The IPv4 record's room is too little for the sender.
    char buf[16];
    sockaddr_in6 from{};
    // The length tells the call how much room there is: 16 bytes here, where the IPv6 record needs
    // 28.
    int fromLength = sizeof(sockaddr_in);
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLength),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // The length is set anew to the full record. The failed call must not have used up the
    // datagram: the same 8 bytes of "over six" are still there to read.
    fromLength = sizeof from;
    ASSERT_EQ(recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 8);
    EXPECT_EQ(fromLength, 28);
    const std::optional<PeerAddress> sender = PeerOf(reinterpret_cast<sockaddr*>(&from), fromLength);
    ASSERT_TRUE(sender.has_value());
    // The brackets keep the colons of the address apart from the one before the port.
    EXPECT_EQ(AddressWithPort(*sender), "[::1]:" + std::to_string(peer.port()));

    sockaddr_in6 local{};
    int localLength = sizeof local;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLength), 0);
    EXPECT_EQ(ntohs(local.sin6_port), kPort);

    // And back to the peer, from port 5000.
    const sockaddr_in6 to = ipv6("::1", peer.port());
    ASSERT_EQ(sendto(s, "back", 4, 0, asAddress6(to), sizeof to), 4);
    const std::optional<Datagram> got = peer.receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, "back");
    EXPECT_EQ(got->fromPort, kPort);
}

TEST_F(WinsockTest, Ipv6SendsThatCannotLeaveSayWhy)
{
    const SOCKET s = socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    struct Case {
        const char* address;
        std::uint32_t zone;
        int error;
    };
    const Case cases[] = {
        {"::", 0, WSAEADDRNOTAVAIL},
        {"fe80::1", 0, WSAEDESTADDRREQ},        // link-local without its link
        {"ff02::1", 0, WSAEDESTADDRREQ},        // the link's all-nodes group, as well
        {"fe80::1", 4000000, WSAEADDRNOTAVAIL}, // a zone that names no interface
    };
    for (const Case& c : cases) {
        // The cases share the lines below, so a failure names its address; the two fe80::1 cases
        // differ in the expected error.
        SCOPED_TRACE(c.address);
        const sockaddr_in6 to = ipv6(c.address, kPort, c.zone);
        EXPECT_EQ(sendto(s, "x", 1, 0, asAddress6(to), sizeof to), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
    // An IPv4 socket takes no IPv6 record, nor the option.
    const SOCKET four = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in6 to = ipv6("::1", kPort);
    EXPECT_EQ(sendto(four, "x", 1, 0, asAddress6(to), sizeof to), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    const int on = 1;
    EXPECT_EQ(setsockopt(four, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on),
                         sizeof on),
              SOCKET_ERROR);
}

TEST_F(WinsockTest, RefusedFamilyLeavesIpv4AsItIs)
{
    // Two different codes show that the error given to RefuseFamily is passed on as it is, not
    // replaced by a fixed one.
    for (const int error : {WSAEAFNOSUPPORT, WSAEACCES}) {
        Testing::RefuseFamily(AF_INET6, error);
        EXPECT_EQ(socket(AF_INET6, SOCK_DGRAM, 0), INVALID_SOCKET);
        EXPECT_EQ(WSAGetLastError(), error);
        // Opened while the refusal is still in force, which is what shows that IPv4 is untouched
        // by it.
        const SOCKET four = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_NE(four, INVALID_SOCKET);
        EXPECT_EQ(closesocket(four), 0);
    }
    // Once the refusal is lifted IPv6 must open again, so the earlier failures may not be
    // remembered.
    Testing::Reset();
    const SOCKET six = socket(AF_INET6, SOCK_DGRAM, 0);
    EXPECT_NE(six, INVALID_SOCKET);
}

TEST_F(WinsockTest, Ipv6LookupWritesSixteenByteAddresses)
{
    ResolveResult answer;
    answer.name = "six-only";
    answer.addresses6 = {{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
                         {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    // The resolver holds its own copy of answer and gives it for whatever name is asked, so both
    // lookups below get the same IPv6-only result.
    Testing::SetResolver([answer](const std::string&) { return answer; });
    // The lookup fills the buffer after the call has returned, so buf and buf4 must stay alive and
    // unmoved until both messages are in.
    std::vector<char> buf(1024);
    const HANDLE six = WSAAsyncGetHostByName6(window, WM_LOOKUP, "six-only", buf.data(), 1024);
    std::vector<char> buf4(1024);
    const HANDLE four = WSAAsyncGetHostByName(window, WM_LOOKUP, "six-only", buf4.data(), 1024);
    ASSERT_NE(six, 0u);
    // A task is never taken for a socket: one message's wParam tells them apart.
    EXPECT_EQ(six % 2, 1u);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_LOOKUP) == 2; }));
    // The two answers may come in either order, so they are told apart by handle and not by
    // position.
    for (const TMessage& m : messages(WM_LOOKUP)) {
        if (m.WParam == six) {
            EXPECT_EQ(WSAGETASYNCERROR(m.LParam), 0);
        } else {
            EXPECT_EQ(m.WParam, four);
            EXPECT_EQ(WSAGETASYNCERROR(m.LParam), WSANO_DATA); // no IPv4 address for it
        }
    }
    // The record is read in place at the start of buf. Its addresses are raw 16-byte values, which
    // inet_ntop turns into text for comparison, and a null pointer ends the list after the second.
    const auto* entry = reinterpret_cast<const hostent*>(buf.data());
    EXPECT_EQ(entry->h_addrtype, AF_INET6);
    EXPECT_EQ(entry->h_length, 16);
    char text[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, entry->h_addr_list[0], text, sizeof text), nullptr);
    EXPECT_STREQ(text, "fd00::2");
    ASSERT_NE(inet_ntop(AF_INET6, entry->h_addr_list[1], text, sizeof text), nullptr);
    EXPECT_STREQ(text, "fe80::1");
    EXPECT_EQ(entry->h_addr_list[2], nullptr);
}

TEST_F(WinsockTest, AddressTextBothWays)
{
    unsigned char bytes[16] = {};
    // Capitals and written-out zero groups are accepted on the way in; the text that comes back is
    // lower case and shortened.
    EXPECT_EQ(inet_pton(AF_INET6, "FD00:0:0::2", bytes), 1);
    char text[INET6_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET6, bytes, text, sizeof text), "fd00::2");
    // "fd00::2" has seven characters and needs an eighth byte for the terminator, so a size of 7
    // is one short.
    EXPECT_EQ(inet_ntop(AF_INET6, bytes, text, 7), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // Zero means that the text is no plain address of the family: brackets, a zone suffix and an
    // IPv4 address are each refused.
    EXPECT_EQ(inet_pton(AF_INET6, "[fd00::2]", bytes), 0);
    EXPECT_EQ(inet_pton(AF_INET6, "fe80::1%lo", bytes), 0);
    EXPECT_EQ(inet_pton(AF_INET6, "10.0.0.7", bytes), 0);
    EXPECT_EQ(inet_pton(AF_INET, "10.0.0.7", bytes), 1);
    EXPECT_STREQ(inet_ntop(AF_INET, bytes, text, sizeof text), "10.0.0.7");
    // An unknown family is an error of the call rather than of the text, hence -1 and an error
    // code instead of 0.
    EXPECT_EQ(inet_pton(17, "10.0.0.7", bytes), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

} // namespace
} // namespace WinsockTests
