// Counted start-up and clean-up, version negotiation, and the per-thread last error.

#include "tests/platform/winsock/WinsockFixture.h"
#include "tests/platform/winsock/PosixProbe.h"
#include "tests/support/UdpPeer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace WinsockTests {
namespace {

// Runs without the fixture because the layer must not be started yet: a count left above zero by
// an earlier test would stop it at the first assertion.
TEST(WinsockStartup, CountsStartupsAndRefusesCallsWithoutOne)
{
    ASSERT_EQ(Testing::StartupCount(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    char buf[64];
    WSASetLastError(0);
    // The window 1 and the task 1 below are made up; the missing start-up has to be reported ahead
    // of them.
    EXPECT_EQ(WSAAsyncGetHostByName(1, WM_LOOKUP, "localhost", buf, sizeof buf), 0u);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSASetLastError(0);
    EXPECT_EQ(WSACancelAsyncRequest(1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    WSADATA data;
    ASSERT_EQ(WSAStartup(WSAMAKEWORD(1, 1), &data), 0);
    ASSERT_EQ(WSAStartup(WSAMAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(Testing::StartupCount(), 2);
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);

    // The count goes 2, 1, 0, and the socket lives until it reaches 0.
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(Testing::StartupCount(), 1);
    EXPECT_EQ(Testing::OpenSocketCount(), 1);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(Testing::StartupCount(), 0);
    EXPECT_EQ(Testing::OpenSocketCount(), 0);

    WSASetLastError(0);
    // WSANOTINITIALISED, not WSAENOTSOCK: the missing start-up takes precedence over the dead
    // handle.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinsockStartup, NegotiatesTheVersion)
{
    struct Case {
        WORD requested;
        int result;
        WORD version;
    };
    // Requests below 1.1 are refused; 1.1, 2.0 and 2.2 are granted as asked; 2.5 and 3.0 are cut
    // to 2.2.
    const Case cases[] = {
        {WSAMAKEWORD(1, 0), WSAVERNOTSUPPORTED, 0}, {WSAMAKEWORD(0, 9), WSAVERNOTSUPPORTED, 0},
        {WSAMAKEWORD(1, 1), 0, WSAMAKEWORD(1, 1)},  {WSAMAKEWORD(2, 0), 0, WSAMAKEWORD(2, 0)},
        {WSAMAKEWORD(2, 2), 0, WSAMAKEWORD(2, 2)},  {WSAMAKEWORD(2, 5), 0, WSAMAKEWORD(2, 2)},
        {WSAMAKEWORD(3, 0), 0, WSAMAKEWORD(2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "requested 0x" << std::hex << c.requested);
        WSADATA data{};
        ASSERT_EQ(WSAStartup(c.requested, &data), c.result);
        // The highest version is filled in even on refusal, so a caller can see what to ask for.
        EXPECT_EQ(data.wHighVersion, WSAMAKEWORD(2, 2));
        if (c.result != 0) {
            EXPECT_EQ(Testing::StartupCount(), 0);
            continue;
        }
        EXPECT_EQ(data.wVersion, c.version);
        EXPECT_EQ(data.iMaxUdpDg, 65507);
        EXPECT_GT(data.iMaxSockets, 0);
        EXPECT_GT(std::strlen(data.szDescription), 0u);
        EXPECT_EQ(Testing::StartupCount(), 1);
        // Brings the count back to 0, so the next row can expect exactly 1, or 0 if it is refused.
        ASSERT_EQ(WSACleanup(), 0);
    }

    EXPECT_EQ(WSAStartup(WSAMAKEWORD(1, 1), nullptr), WSAEFAULT);
    Testing::FailNextCall(Testing::Call::WSAStartup, WSASYSNOTREADY);
    WSADATA data;
    EXPECT_EQ(WSAStartup(WSAMAKEWORD(1, 1), &data), WSASYSNOTREADY);
    EXPECT_EQ(Testing::StartupCount(), 0);
    ASSERT_EQ(WSAStartup(WSAMAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(WSACleanup(), 0);
}

// The fixture has started the layer once, so the start-up here makes two and the second clean-up
// is the final one.
TEST_F(WinsockTest, FinalCleanupClosesSocketsAndCancelsLookups)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(WSAMAKEWORD(1, 1), &data), 0);
    const SOCKET s = boundSocket();
    const int fd = Testing::DescriptorOf(s);
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    UdpPeer peer;
    peer.sendTo("one", kPort);
    peer.sendTo("two", kPort);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 1; }));
    char buf[16];
    // "two" still waits, so this receive queues its message at once.
    ASSERT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), 3);

    // Holds the helper thread, so the lookup is still running when the final clean-up comes.
    ResolverGate gate({0, "chat-peer", {kLoopback}});
    std::vector<char> host(256, kUntouched);
    ASSERT_NE(startGatedLookup(gate, host), 0u);

    ASSERT_EQ(WSACleanup(), 0);
    EXPECT_EQ(Testing::OpenSocketCount(), 1);
    ASSERT_EQ(WSACleanup(), 0);
    EXPECT_EQ(Testing::OpenSocketCount(), 0);
    // A result of -1 means the layer no longer knows the handle; the probe confirms that the
    // system descriptor is closed too.
    EXPECT_EQ(Testing::DescriptorOf(s), -1);
    EXPECT_FALSE(PosixProbe::IsOpen(fd));

    // The helper finishes after the clean-up. Waiting for it before settling puts a stray
    // completion in the queue in time to be counted. The one socket message is the one for the
    // first datagram.
    gate.release();
    ASSERT_TRUE(gate.helperDone());
    settle();
    EXPECT_EQ(count(WM_SOCKET), 1u);
    EXPECT_EQ(count(WM_LOOKUP), 0u);
    EXPECT_TRUE(untouched(host));
}

TEST(WinsockErrors, LastErrorIsPerThread)
{
    WSASetLastError(WSAEWOULDBLOCK);
    int atStart = -1;
    int afterFailure = -1;
    // The new thread starts at 0, not at this thread's WSAEWOULDBLOCK, and its own failure leaves
    // that value alone.
    std::thread([&] {
        atStart = WSAGetLastError();
        EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
        afterFailure = WSAGetLastError();
    }).join();
    EXPECT_EQ(atStart, 0);
    EXPECT_EQ(afterFailure, WSANOTINITIALISED);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

} // namespace
} // namespace WinsockTests
