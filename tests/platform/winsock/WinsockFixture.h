#pragma once

// What the sockets layer's tests share: loopback addresses, a started layer with a window that
// records every message it gets, and ways to settle the queue and run a lookup.

#include "platform/winsock/Winsock.h"
#include "platform/winsock/WinsockTesting.h"
#include "tests/support/Pump.h"
#include "tests/support/ResolverGate.h"
#include "tests/support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

namespace WinsockTests {

using namespace Winsock;
using namespace TestSupport;

constexpr UINT WM_SOCKET = WM_USER + 1;
constexpr UINT WM_LOOKUP = WM_USER + 2;
constexpr UINT WM_SENTINEL = WM_USER + 3;
constexpr u_short kPort = 5000;
constexpr char kUntouched = '\x5A';

// Spelled out in full: <sys/types.h> has a u_long of its own, of another width.
inline Winsock::u_long addressOf(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    const std::uint8_t bytes[4] = {a, b, c, d};
    Winsock::u_long value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

inline const Winsock::u_long kLoopback = addressOf(127, 0, 0, 1);

inline sockaddr_in loopback(u_short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = kLoopback;
    return address;
}

inline const sockaddr* asAddress(const sockaddr_in& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

inline bool untouched(const std::vector<char>& buf)
{
    return std::all_of(buf.begin(), buf.end(), [](char c) { return c == kUntouched; });
}

class WinsockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(WSAMAKEWORD(1, 1), &data), 0);
        window = AllocateHWnd([this](TMessage& message) { received.push_back(message); });
        ASSERT_NE(window, 0u);
    }

    void TearDown() override
    {
        while (Testing::StartupCount() > 0)
            ASSERT_EQ(WSACleanup(), 0);
        Testing::Reset();
        DeallocateHWnd(window);
    }

    SOCKET boundSocket(u_short port = kPort)
    {
        const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        const sockaddr_in address = loopback(port);
        EXPECT_EQ(bind(s, asAddress(address), sizeof address), 0) << WSAGetLastError();
        return s;
    }

    std::vector<TMessage> messages(UINT msg) const
    {
        std::vector<TMessage> found;
        std::copy_if(received.begin(), received.end(), std::back_inserter(found),
                     [msg](const TMessage& m) { return m.Msg == msg; });
        return found;
    }

    std::size_t count(UINT msg) const { return messages(msg).size(); }

    // Dispatches whatever is due now. A sentinel is dispatched after every message posted before
    // it, and each round also lets the loop poll the sockets, so a notification that should not
    // exist gets its chance to show up.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            const std::size_t before = count(WM_SENTINEL);
            ASSERT_TRUE(PostMessage(window, WM_SENTINEL, 0, 0));
            ASSERT_TRUE(PumpUntil([&] { return count(WM_SENTINEL) > before; }));
        }
    }

    // Selects FD_READ on s, has peer send two datagrams to it and receives the first after its
    // message: the second still waits, so its message is queued at once.
    void receiveFirstOfTwo(SOCKET s, UdpPeer& peer)
    {
        ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
        peer.sendTo("one", kPort);
        peer.sendTo("two", kPort);
        ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 1; }));
        char buf[8];
        ASSERT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), 3);
    }

    // Starts a lookup that waits at the gate; afterwards only its helper thread holds the gate.
    HANDLE startGatedLookup(ResolverGate& gate, std::vector<char>& buf)
    {
        gate.install();
        const HANDLE task = WSAAsyncGetHostByName(window, WM_LOOKUP, "chat-peer", buf.data(),
                                                  static_cast<int>(buf.size()));
        Testing::Reset();
        return task;
    }

    // Runs one lookup through the resolver seam and returns its completion.
    TMessage lookUp(ResolveResult result, char* buf, int buflen)
    {
        Testing::SetResolver([result](const std::string&) { return result; });
        const HANDLE task = WSAAsyncGetHostByName(window, WM_LOOKUP, "chat-peer", buf, buflen);
        EXPECT_NE(task, 0u);
        std::optional<TMessage> done;
        EXPECT_TRUE(PumpUntil([&] {
            for (const TMessage& m : messages(WM_LOOKUP))
                if (m.WParam == task)
                    done = m;
            return done.has_value();
        }));
        return done.value_or(TMessage{});
    }

    HWND window = 0;
    std::vector<TMessage> received;
};

} // namespace WinsockTests
