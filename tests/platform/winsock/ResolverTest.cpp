// Host-name lookups: the host entry, when the buffer is written, cancellation, refusals.

#include "tests/platform/winsock/WinsockFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace WinsockTests {
namespace {

TEST_F(WinsockTest, AsyncGetHostByNameResolvesLocalhost)
{
    // Aligned for hostent, so the entry needs no padding in front and can be copied from the first
    // byte.
    alignas(hostent) std::array<char, 1024> buf{};
    const HANDLE task = WSAAsyncGetHostByName(window, WM_LOOKUP, "localhost", buf.data(),
                                              static_cast<int>(buf.size()));
    ASSERT_NE(task, 0u);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_LOOKUP) == 1; }));
    const TMessage done = messages(WM_LOOKUP).front();
    // WParam carries the handle the call returned, which lets a window match a completion to its
    // lookup.
    EXPECT_EQ(done.WParam, task);
    ASSERT_EQ(WSAGETASYNCERROR(done.LParam), 0);
    // The low word of LParam is the size of the entry, the high word the error.
    const std::size_t needed = done.LParamLo();
    EXPECT_GT(needed, sizeof(hostent));
    ASSERT_LE(needed, buf.size());

    // The entry's pointers must lead into the caller's buffer, and within the reported size, since
    // the caller owns no other memory for the names and addresses.
    const auto inside = [&](const void* p) { return p >= buf.data() && p < buf.data() + needed; };
    hostent host;
    std::memcpy(&host, buf.data(), sizeof host);
    EXPECT_EQ(host.h_addrtype, AF_INET);
    EXPECT_EQ(host.h_length, 4);
    ASSERT_TRUE(inside(host.h_name));
    EXPECT_GT(std::strlen(host.h_name), 0u);
    ASSERT_TRUE(inside(host.h_aliases));
    EXPECT_EQ(host.h_aliases[0], nullptr);
    ASSERT_TRUE(inside(host.h_addr_list));
    ASSERT_TRUE(inside(host.h_addr_list[0]));
    Winsock::u_long first = 0;
    std::memcpy(&first, host.h_addr_list[0], sizeof first);
    EXPECT_EQ(first, kLoopback);

    WSASetLastError(0);
    // The handle is spent once the completion has been delivered, so there is nothing left to
    // cancel.
    EXPECT_EQ(WSACancelAsyncRequest(task), SOCKET_ERROR) << "a completed lookup";
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockTest, AsyncGetHostByNameWritesTheWholeEntryOrNothing)
{
    const Winsock::u_long second = addressOf(127, 0, 0, 2);
    const ResolveResult found{0, "chat-peer.lan", {kLoopback, second}};

    // Too small: nothing written, and the size that would do.
    std::vector<char> buf(512, kUntouched);
    // Starting one byte into the buffer leaves a guard byte in front and tests a start that need
    // not be aligned.
    const TMessage tooSmall = lookUp(found, buf.data() + 1, 16);
    EXPECT_EQ(WSAGETASYNCERROR(tooSmall.LParam), WSAENOBUFS);
    const int needed = tooSmall.LParamLo();
    EXPECT_GT(needed, 16);
    EXPECT_TRUE(untouched(buf));
    // One byte less than the reported size must still fail and report the same size, which shows
    // that the size is exact.
    const TMessage oneShort = lookUp(found, buf.data() + 1, needed - 1);
    EXPECT_EQ(WSAGETASYNCERROR(oneShort.LParam), WSAENOBUFS);
    EXPECT_EQ(oneShort.LParamLo(), needed);
    EXPECT_TRUE(untouched(buf));

    const TMessage fits = lookUp(found, buf.data() + 1, needed);
    ASSERT_EQ(WSAGETASYNCERROR(fits.LParam), 0);
    EXPECT_EQ(fits.LParamLo(), needed);
    EXPECT_EQ(buf[0], kUntouched);
    EXPECT_TRUE(
        std::all_of(buf.begin() + 1 + needed, buf.end(), [](char c) { return c == kUntouched; }));
    // The entry starts at the first suitably aligned byte.
    const auto skip =
        (alignof(hostent) - reinterpret_cast<std::uintptr_t>(buf.data() + 1) % alignof(hostent))
        % alignof(hostent);
    // With an alignment of 8 and a start one past an aligned address, skip is (8 - 1) % 8 = 7; the
    // outer remainder turns 8 into 0 for a start already aligned.
    hostent host;
    std::memcpy(&host, buf.data() + 1 + skip, sizeof host);
    EXPECT_STREQ(host.h_name, "chat-peer.lan");
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host.h_addr_list) % alignof(char*), 0u);
    std::vector<Winsock::u_long> listed;
    // The address list ends with a null pointer, and its order must be that of the resolver's
    // result.
    for (char** entry = host.h_addr_list; *entry; ++entry) {
        Winsock::u_long address = 0;
        std::memcpy(&address, *entry, sizeof address);
        listed.push_back(address);
    }
    EXPECT_EQ(listed, (std::vector<Winsock::u_long>{kLoopback, second}));

    struct Case {
        ResolveResult result;
        int error;
    };
    // A lookup that succeeds without any address counts as a failure too: error 0 with an empty
    // list becomes WSANO_DATA. These failures report size 0, unlike WSAENOBUFS, as no larger
    // buffer would help.
    const Case failures[] = {
        {{WSAHOST_NOT_FOUND, "", {}}, WSAHOST_NOT_FOUND},
        {{WSATRY_AGAIN, "", {}}, WSATRY_AGAIN},
        {{0, "chat-peer", {}}, WSANO_DATA},
    };
    for (const Case& c : failures) {
        std::vector<char> untouchedBuf(512, kUntouched);
        const TMessage failed =
            lookUp(c.result, untouchedBuf.data(), static_cast<int>(untouchedBuf.size()));
        EXPECT_EQ(WSAGETASYNCERROR(failed.LParam), c.error);
        EXPECT_EQ(failed.LParamLo(), 0);
        EXPECT_TRUE(untouched(untouchedBuf));
    }
}

TEST_F(WinsockTest, AsyncGetHostByNameTouchesTheBufferOnlyAtDispatch)
{
    // The gate holds the lookup back until release, so the test decides when it completes.
    ResolverGate gate({0, "chat-peer", {kLoopback}});
    std::vector<char> buf(256, kUntouched);
    const HANDLE task = startGatedLookup(gate, buf);
    ASSERT_NE(task, 0u);
    gate.release();
    ASSERT_TRUE(gate.helperDone());
    // The completion is queued but not dispatched yet.
    EXPECT_TRUE(untouched(buf));
    // Pumping dispatches the completion, and only then is the entry written. Until that point the
    // caller may still cancel and keep its buffer as it was.
    ASSERT_TRUE(PumpUntil([&] { return count(WM_LOOKUP) == 1; }));
    EXPECT_EQ(WSAGETASYNCERROR(messages(WM_LOOKUP).front().LParam), 0);
    EXPECT_FALSE(untouched(buf));
}

TEST_F(WinsockTest, CancelledLookupWritesAndPostsNothing)
{
    ResolverGate gate({0, "chat-peer", {kLoopback}});
    std::vector<char> buf(256, kUntouched);
    const HANDLE task = startGatedLookup(gate, buf);
    ASSERT_NE(task, 0u);
    // The gate is still closed, so the lookup is certain to be pending here. The first cancel uses
    // the handle up, and the second is refused like one for an unknown handle.
    EXPECT_EQ(WSACancelAsyncRequest(task), 0);
    EXPECT_EQ(WSACancelAsyncRequest(task), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(WSACancelAsyncRequest(task + 1000), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    gate.release();
    // The helper has to finish before settle; otherwise a completion posted late would go unseen
    // and the checks below would pass without proving anything.
    ASSERT_TRUE(gate.helperDone());
    settle();
    EXPECT_EQ(count(WM_LOOKUP), 0u);
    EXPECT_TRUE(untouched(buf));
}

TEST_F(WinsockTest, AsyncGetHostByNameArgumentErrors)
{
    char buf[64];
    struct Case {
        const char* name;
        char* buf;
        int error;
    };
    const Case cases[] = {{nullptr, buf, WSAEFAULT}, {"chat-peer", nullptr, WSAEFAULT}};
    for (const Case& c : cases) {
        // Cleared before each call, so that an error left by the case before cannot pass for this
        // one's.
        WSASetLastError(0);
        EXPECT_EQ(WSAAsyncGetHostByName(window, WM_LOOKUP, c.name, c.buf, sizeof buf), 0u);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
    // The arguments are valid this time, so the refusal comes from the injected error: the call
    // returns a zero handle and sets the error it was given.
    Testing::FailNextCall(Testing::Call::AsyncGetHostByName, WSAENOBUFS);
    EXPECT_EQ(WSAAsyncGetHostByName(window, WM_LOOKUP, "chat-peer", buf, sizeof buf), 0u);
    EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
}

} // namespace
} // namespace WinsockTests
