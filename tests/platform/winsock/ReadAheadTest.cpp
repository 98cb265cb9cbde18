// Reading ahead: datagrams drained into the socket's queue keep their order, their source and
// their whole length; the queue is bounded by bytes; closing stops it; FD_READ stays one message
// per datagram.

#include "tests/platform/winsock/PosixProbe.h"
#include "tests/platform/winsock/WinsockFixture.h"
#include "tests/support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace WinsockTests {
namespace {

// A datagram of size bytes that starts with its number.
std::string numbered(int number, std::size_t size)
{
    char head[16];
    const int length = std::snprintf(head, sizeof head, "%08d", number);
    std::string text(head, static_cast<std::size_t>(length));
    text.resize(size, 'x');
    return text;
}

int numberOf(const char* datagram) { return std::stoi(std::string(datagram, 8)); }

TEST_F(WinsockTest, ReadAheadKeepsOrderAndPostsOnePerDatagramUnderAFlood)
{
    constexpr int kCount = 20000;
    const SOCKET s = boundSocket();
    std::vector<int> numbers;
    int failures = 0;
    // The endpoint's way: one recvfrom per message.
    const HWND endpoint = AllocateHWnd([&](TMessage& m) {
        if (m.Msg != WM_SOCKET)
            return;
        received.push_back(m);
        char buf[64];
        const int n = recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr);
        if (n == 32)
            numbers.push_back(numberOf(buf));
        else
            ++failures;
    });
    ASSERT_EQ(WSAAsyncSelect(s, endpoint, WM_SOCKET, FD_READ), 0);
    std::thread sender([] {
        UdpPeer peer;
        for (int i = 0; i < kCount; ++i)
            peer.sendTo(numbered(i, 32), kPort);
    });
    const bool all = PumpUntil([&] { return numbers.size() == kCount; }, 30s);
    sender.join();
    settle();
    DeallocateHWnd(endpoint);

    ASSERT_TRUE(all) << numbers.size() << " of " << kCount << " arrived";
    EXPECT_EQ(failures, 0);
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(numbers[static_cast<std::size_t>(i)], i) << "at " << i;
    // Exactly one message per datagram: the last recvfrom found nothing more and posted nothing.
    EXPECT_EQ(count(WM_SOCKET), static_cast<std::size_t>(kCount));
}

// The reading thread wakes the window's thread at most once a millisecond: a datagram that comes
// sooner after a wake-up is announced at the end of that millisecond, never dropped or doubled.
TEST_F(WinsockTest, ReadAheadAnnouncesADatagramThatFollowsAWakeUpClosely)
{
    const SOCKET s = boundSocket();
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    UdpPeer peer;
    char buf[8];
    for (std::size_t i = 1; i <= 20; ++i) {
        peer.sendTo(numbered(static_cast<int>(i), 8), kPort);
        ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == i; })) << "datagram " << i;
        ASSERT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), 8);
        EXPECT_EQ(numberOf(buf), static_cast<int>(i));
    }
    settle();
    EXPECT_EQ(count(WM_SOCKET), 20u);
}

// One reading thread, which runs as the user started the program: in the scheduling class, with
// the flags, the nice value and on the processors the process was given, as every other thread of
// it. The test list also runs this under nice -n 10 and under chrt (idle, batch, round-robin,
// reset-on-fork), with UDPCHAT_EXPECT_NICE and UDPCHAT_EXPECT_POLICY naming what it was given.
TEST_F(WinsockTest, ReadAheadThreadKeepsTheNiceValueAndProcessorsOfTheProcess)
{
    constexpr int kResetOnFork = 0x40000000;
    const PosixProbe::ThreadState self = PosixProbe::Self();
    if (const char* expected = std::getenv("UDPCHAT_EXPECT_NICE")) {
        ASSERT_EQ(self.nice, std::atoi(expected)) << "not started under nice";
    }
    if (const char* expected = std::getenv("UDPCHAT_EXPECT_POLICY")) {
        ASSERT_EQ(self.policy, std::atoi(expected)) << "not started under chrt";
    }
    const SOCKET s = boundSocket();
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    UdpPeer peer;
    peer.sendTo("one", kPort);
    // By the time its datagram is announced, the reading thread has set itself up.
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 1; }));

    const std::vector<PosixProbe::ThreadState> threads = PosixProbe::Threads();
    EXPECT_EQ(
        std::count_if(threads.begin(), threads.end(),
                      [](const PosixProbe::ThreadState& t) { return t.name == "read-ahead"; }),
        1);
    for (const PosixProbe::ThreadState& thread : threads) {
        EXPECT_EQ(thread.nice, self.nice) << thread.name;
        EXPECT_EQ(thread.processors, self.processors) << thread.name;
        // The kernel gives a new thread no reset-on-fork flag of its own.
        EXPECT_EQ(thread.policy & ~kResetOnFork, self.policy & ~kResetOnFork) << thread.name;
        EXPECT_EQ(thread.priority, self.priority) << thread.name;
    }
    // The reading thread is as any thread the process starts: a plain one made here shows how.
    PosixProbe::ThreadState plain;
    std::thread([&plain] { plain = PosixProbe::Self(); }).join();
    for (const PosixProbe::ThreadState& thread : threads) {
        if (thread.name != "read-ahead")
            continue;
        EXPECT_EQ(thread.policy, plain.policy);
        EXPECT_EQ(thread.priority, plain.priority);
        EXPECT_EQ(thread.nice, plain.nice);
    }
}

// An error the kernel reports for the socket (here, that a port it sent to is unreachable) comes
// back from recvfrom in its place among the datagrams, announced as a datagram is; the datagrams
// after it follow.
TEST_F(WinsockTest, ReadAheadReportsAKernelErrorInItsPlace)
{
    const SOCKET s = boundSocket();
    PosixProbe::ReportErrors(Testing::DescriptorOf(s));
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    UdpPeer peer;
    peer.sendTo("one", kPort);
    ASSERT_TRUE(PumpUntil([&] { return Testing::ReadAheadOf(s).datagrams == 1; }));
    const sockaddr_in nobody = loopback(kPort + 1);
    ASSERT_EQ(sendto(s, "ping", 4, 0, asAddress(nobody), sizeof nobody), 4);
    // An error holds reading ahead until it has been taken, so the datagram after it waits.
    ASSERT_TRUE(Testing::AwaitReadAheadFull(s, 5000ms));
    ASSERT_EQ(Testing::ReadAheadOf(s).datagrams, 2u);
    PosixProbe::DropErrorQueue(Testing::DescriptorOf(s));
    peer.sendTo("two", kPort);

    struct Expected {
        int result;
        int error;
        const char* text;
    };
    const Expected expected[] = {{3, 0, "one"}, {SOCKET_ERROR, WSAECONNREFUSED, ""}, {3, 0, "two"}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == i + 1; })) << "no FD_READ for " << i;
        char buf[8] = {};
        WSASetLastError(0);
        const int result = recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr);
        EXPECT_EQ(result, expected[i].result) << "at " << i;
        if (result == SOCKET_ERROR) {
            EXPECT_EQ(WSAGetLastError(), expected[i].error) << "at " << i;
        } else {
            EXPECT_STREQ(buf, expected[i].text) << "at " << i;
        }
    }
    settle();
    EXPECT_EQ(count(WM_SOCKET), std::size(expected));
}

struct LengthCase {
    std::size_t datagram;
    int buffer;
    int result; // bytes, or SOCKET_ERROR with WSAEMSGSIZE
};

class ReadAheadLength : public WinsockTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ReadAheadLength, QueuedDatagramKeepsItsWholeLength)
{
    const LengthCase c = GetParam();
    const SOCKET s = boundSocket();
    UdpPeer peer;
    peer.sendTo(numbered(1, c.datagram), kPort);
    peer.sendTo("next", kPort);
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 1; }));
    ASSERT_EQ(Testing::ReadAheadOf(s).datagrams, 2u) << "both wait in the queue";

    std::vector<char> buf(static_cast<std::size_t>(c.buffer) + 16, kUntouched);
    sockaddr_in from{};
    int fromlen = sizeof from;
    WSASetLastError(0);
    EXPECT_EQ(recvfrom(s, buf.data(), c.buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromlen),
              c.result);
    if (c.result == SOCKET_ERROR) {
        EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    }
    const std::size_t filled = std::min(c.datagram, static_cast<std::size_t>(c.buffer));
    EXPECT_EQ(std::string(buf.data(), filled), numbered(1, c.datagram).substr(0, filled));
    EXPECT_TRUE(untouched({buf.begin() + static_cast<std::ptrdiff_t>(filled), buf.end()}));
    EXPECT_EQ(from.sin_port, htons(peer.port()));
    EXPECT_EQ(from.sin_addr.s_addr, kLoopback);

    // The cut datagram is gone whole; the next one follows intact.
    char next[8];
    EXPECT_EQ(recvfrom(s, next, sizeof next, 0, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(next, 4), "next");
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReadAheadLength,
                         ::testing::Values(LengthCase{99, 100, 99}, LengthCase{100, 100, 100},
                                           LengthCase{101, 100, SOCKET_ERROR},
                                           LengthCase{65507, 100, SOCKET_ERROR},
                                           LengthCase{65507, 65507, 65507},
                                           LengthCase{1, 0, SOCKET_ERROR}),
                         [](const ::testing::TestParamInfo<LengthCase>& info) {
                             return "datagram" + std::to_string(info.param.datagram) + "_buffer"
                                    + std::to_string(info.param.buffer);
                         });

TEST_F(WinsockTest, ReadAheadPausesWhenFullAndTheSocketHoldsTheRest)
{
    constexpr std::size_t kLimit = 64 * 1024;
    constexpr std::size_t kSize = 1000;
    constexpr int kCount = 150; // more than the bound, far less than any receive buffer holds
    Testing::SetReadAheadLimit(kLimit);
    const SOCKET s = boundSocket();
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    UdpPeer peer;
    for (int i = 0; i < kCount; ++i)
        peer.sendTo(numbered(i, kSize), kPort);

    ASSERT_TRUE(Testing::AwaitReadAheadFull(s, 5000ms));
    const Testing::ReadAheadCounts full = Testing::ReadAheadOf(s);
    EXPECT_TRUE(full.paused);
    EXPECT_GE(full.bytes, kLimit);
    // At most one batch of 64 past the bound.
    EXPECT_LT(full.bytes, kLimit + 64 * (kSize + 64));
    EXPECT_LT(full.datagrams, static_cast<std::size_t>(kCount)) << "the rest waits in the kernel";

    // Taking them all, half as FD_READ asks while reading ahead goes on (it resumes as the queue
    // empties) and half after it was cancelled, gives every datagram once, in order: the queue
    // first, then the socket.
    char buf[kSize];
    for (int i = 0; i < kCount; ++i) {
        if (i < kCount / 2) {
            ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) > static_cast<std::size_t>(i); }))
                << "no FD_READ for datagram " << i;
        } else if (i == kCount / 2) {
            ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, 0), 0);
        }
        ASSERT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), static_cast<int>(kSize))
            << "at " << i << ", error " << WSAGetLastError();
        ASSERT_EQ(numberOf(buf), i);
    }
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(Testing::ReadAheadOf(s).bytes, 0u);
    EXPECT_FALSE(Testing::ReadAheadOf(s).paused);
}

TEST_F(WinsockTest, CloseStopsReadingAheadDuringAFlood)
{
    const SOCKET s = boundSocket();
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    std::atomic<bool> flooding{true};
    std::thread sender([&] {
        UdpPeer peer;
        try {
            while (flooding)
                peer.sendTo(numbered(0, 512), kPort);
        } catch (const std::exception&) {
            // A refused send ends the flood; the checks below do not depend on how long it ran.
        }
    });
    // Nothing is received, so the helper thread goes on reading while the flood lasts.
    const bool reading = PumpUntil([&] { return count(WM_SOCKET) == 1; });
    const int closed = closesocket(s);
    const std::size_t before = count(WM_SOCKET);
    settle();
    const std::size_t after = count(WM_SOCKET);
    // The port is free again at once: the descriptor went with the socket.
    const SOCKET again = boundSocket();
    flooding = false;
    sender.join();

    EXPECT_TRUE(reading);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(before, 1u);
    EXPECT_EQ(after, before) << "nothing is posted for a closed socket";
    EXPECT_EQ(Testing::ReadAheadOf(s).datagrams, 0u);
    EXPECT_NE(again, INVALID_SOCKET);
    EXPECT_EQ(Testing::OpenSocketCount(), 1);
}

} // namespace
} // namespace WinsockTests
