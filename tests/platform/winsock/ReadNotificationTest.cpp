// FD_READ notification: one message per waiting datagram, cancellation, refusals.

#include "tests/platform/winsock/WinsockFixture.h"
#include "tests/support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

namespace WinsockTests {
namespace {

TEST_F(WinsockTest, FdReadPostsOneMessagePerWaitingDatagram)
{
    const SOCKET s = boundSocket();
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    settle();
    // Asking for FD_READ posts nothing by itself while no datagram waits.
    EXPECT_EQ(count(WM_SOCKET), 0u);

    constexpr std::size_t k = 3;
    UdpPeer peer;
    // The payloads are "d0", "d1" and "d2", so each receive below can check both length and order.
    for (std::size_t i = 0; i < k; ++i)
        peer.sendTo(std::string(1, 'd') + static_cast<char>('0' + i), kPort);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 1; }));
    // All of them queued, so that each receive finds the next one waiting.
    ASSERT_TRUE(PumpUntil([&] { return Testing::ReadAheadOf(s).datagrams == k; }));
    settle();
    EXPECT_EQ(count(WM_SOCKET), 1u) << "nothing was received, so nothing more is due";

    char buf[8];
    for (std::size_t i = 1; i <= k; ++i) {
        ASSERT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), 2);
        EXPECT_EQ(std::string(buf, 2), std::string(1, 'd') + static_cast<char>('0' + i - 1));
        settle();
        // A receive that leaves datagrams behind brings one more message, and the one that empties
        // the queue brings none: with k = 3 the count goes 2, 3, 3.
        EXPECT_EQ(count(WM_SOCKET), std::min(i + 1, k)) << "after receive " << i;
    }
    for (const TMessage& m : messages(WM_SOCKET)) {
        EXPECT_EQ(m.WParam, s);
        EXPECT_EQ(m.LParam, WSAMAKESELECTREPLY(FD_READ, 0));
    }

    // Drained: the socket is watched again.
    peer.sendTo("late", kPort);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == k + 1; }));
    settle();
    EXPECT_EQ(count(WM_SOCKET), k + 1);
}

TEST_F(WinsockTest, AsyncSelectCancelsAndRefusesWhatItCannotDo)
{
    const SOCKET s = boundSocket();
    // One unsupported bit refuses the whole request, even beside FD_READ.
    for (const long events : {FD_OOB, FD_READ | FD_OOB}) {
        WSASetLastError(0);
        EXPECT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, events), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    }
    int result = 0;
    int error = 0;
    // A thread other than the window's may not select for it. The error is read inside that thread
    // because Winsock keeps the last error per thread.
    std::thread([&] {
        result = WSAAsyncSelect(s, window, WM_SOCKET, FD_READ);
        error = WSAGetLastError();
    }).join();
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(error, WSAEINVAL);
    // A handle that names no open socket gets its own error, WSAENOTSOCK.
    EXPECT_EQ(WSAAsyncSelect(s + 1, window, WM_SOCKET, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    UdpPeer peer;
    ASSERT_NO_FATAL_FAILURE(receiveFirstOfTwo(s, peer));
    // The message for "two" is queued by now; cancelling drops it with the rest.
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, 0), 0);
    peer.sendTo("three", kPort);
    settle();
    // The one message is from before the cancellation; neither "two" nor "three" adds another.
    EXPECT_EQ(count(WM_SOCKET), 1u);
}

} // namespace
} // namespace WinsockTests
