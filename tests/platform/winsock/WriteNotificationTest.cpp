// FD_WRITE: one message when the socket can take a datagram, the next only after a send that
// would block, once there is room again. A slow queue on the test namespace's loopback makes a
// send buffer fill up as on a busy link.

#include "tests/platform/winsock/WinsockFixture.h"
#include "tests/support/SlowLink.h"

namespace WinsockTests {
namespace {

TEST_F(WinsockTest, FdWriteIsPostedWhenAskedForAndAgainOnlyWhenRoomFollowsAWouldBlock)
{
    SlowLink link("8bit");
    const SOCKET s = boundSocket();
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ | FD_WRITE), 0);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 1; }));
    EXPECT_EQ(messages(WM_SOCKET).front().WParam, s);
    EXPECT_EQ(messages(WM_SOCKET).front().LParam, WSAMAKESELECTREPLY(FD_WRITE, 0));
    settle();
    EXPECT_EQ(count(WM_SOCKET), 1u) << "repeated while nothing would block";

    FillSendBuffer(s);
    settle();
    EXPECT_EQ(count(WM_SOCKET), 1u) << "posted while the buffer is full";
    link.SetRate("1gbit");
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 2; }));
    EXPECT_EQ(messages(WM_SOCKET).back().LParam, WSAMAKESELECTREPLY(FD_WRITE, 0));

    // Asked for reads alone, a would-block leads to no write message.
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    link.SetRate("8bit");
    FillSendBuffer(s);
    link.SetRate("1gbit");
    settle();
    EXPECT_EQ(count(WM_SOCKET), 2u);
}

} // namespace
} // namespace WinsockTests
