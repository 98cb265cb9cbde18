// FD_WRITE: one message when the socket can take a datagram, the next only after a send that
// would block, once there is room again. A slow queue on the test namespace's loopback makes a
// send buffer fill up as on a busy link.

#include "platform/winsock/Winsock.h"
#include "tests/support/Pump.h"
#include "tests/support/SlowLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Winsock;
using namespace TestSupport;

namespace {

constexpr UINT WM_SOCKET = WM_USER + 1;
constexpr UINT WM_SENTINEL = WM_USER + 2;
// Nothing listens there: what the test sends is dropped on arrival.
constexpr u_short kNobodysPort = 9;

class WriteNotificationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(WSAMAKEWORD(1, 1), &data), 0);
        window = AllocateHWnd([this](TMessage& message) { received.push_back(message); });
        ASSERT_NE(window, 0u);
        s = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        const u_char loopback[4] = {127, 0, 0, 1};
        nowhere.sin_family = AF_INET;
        nowhere.sin_port = htons(kNobodysPort);
        std::memcpy(&nowhere.sin_addr.s_addr, loopback, 4);
    }

    void TearDown() override
    {
        ASSERT_EQ(WSACleanup(), 0);
        DeallocateHWnd(window);
    }

    std::size_t count(UINT msg) const
    {
        return static_cast<std::size_t>(std::count_if(
            received.begin(), received.end(), [msg](const TMessage& m) { return m.Msg == msg; }));
    }

    // Dispatches whatever is due now, letting the loop poll the sockets in between, so a message
    // that should not exist gets its chance to show up.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            const std::size_t before = count(WM_SENTINEL);
            ASSERT_TRUE(PostMessage(window, WM_SENTINEL, 0, 0));
            ASSERT_TRUE(PumpUntil([&] { return count(WM_SENTINEL) > before; }));
        }
    }

    // Sends until a send would block.
    void fill()
    {
        const auto* to = reinterpret_cast<const sockaddr*>(&nowhere);
        for (int i = 0; i < 1000000; ++i) {
            if (sendto(s, "f", 1, 0, to, sizeof nowhere) == SOCKET_ERROR) {
                ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
                return;
            }
        }
        FAIL() << "the send buffer never filled";
    }

    HWND window = 0;
    SOCKET s = INVALID_SOCKET;
    sockaddr_in nowhere{};
    std::vector<TMessage> received;
};

TEST_F(WriteNotificationTest, PostedOnceWhenSelectedAndAgainOnlyOnceRoomFollowsAWouldBlock)
{
    SlowLink link("8bit");
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ | FD_WRITE), 0);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 1; }));
    EXPECT_EQ(received.front().WParam, s);
    EXPECT_EQ(received.front().LParam, WSAMAKESELECTREPLY(FD_WRITE, 0));
    settle();
    EXPECT_EQ(count(WM_SOCKET), 1u) << "repeated while nothing would block";

    fill();
    settle();
    EXPECT_EQ(count(WM_SOCKET), 1u) << "posted while the buffer is full";
    link.SetRate("1gbit");
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 2; }));
    EXPECT_EQ(received.back().LParam, WSAMAKESELECTREPLY(FD_WRITE, 0));

    // Asked for reads alone, a would-block leads to no write message.
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    link.SetRate("8bit");
    fill();
    link.SetRate("1gbit");
    settle();
    EXPECT_EQ(count(WM_SOCKET), 2u);
}

} // namespace
