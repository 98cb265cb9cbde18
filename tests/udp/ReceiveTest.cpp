// Receiving: one datagram per notification into the endpoint's buffer, the sender's address and
// port, and copying the datagram out without ever writing past the caller's buffer.

#include "tests/support/Pump.h"
#include "tests/support/UdpPeer.h"
#include "tests/udp/EndpointFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

using namespace TestSupport;
using namespace Winsock;

namespace {

// What the handler saw of one notification. A failed receive leaves numberBytes at -1 and bytes
// empty.
struct Event {
    int numberBytes;
    std::string fromIP;
    int port;
    std::string bytes;
};

// Dispatching a notification runs the handler from SetUp, which fetches the datagram and appends
// an Event. Tests send to port 5000 and pump messages until that event shows up. A test that sets
// its own handler gets events only if that handler appends them.
class ReceiveTest : public EndpointFixture {
protected:
    void SetUp() override
    {
        EndpointFixture::SetUp();
        makeEndpoint(5000);
        udp->SetOnDataReceived(
            [this](TComponent* sender, int n, const std::string& from, int port) {
                EXPECT_EQ(sender, udp.get());
                // As large as the longest datagram the endpoint takes in, so this fetch gets all
                // of it.
                std::array<char, NMUDP::ReceiveBufferSize> buffer{};
                int length = 0;
                udp->FetchReceivedData(buffer, length);
                EXPECT_EQ(length, n);
                // A failed receive passes -1, which would become a huge size_t, so the length is
                // clamped to 0.
                events.push_back(
                    {n, from, port,
                     std::string(buffer.data(), static_cast<std::size_t>(std::max(n, 0)))});
            });
    }

    // Waits for one event more than were recorded on entry. The reference points into the vector,
    // so finish with it before another event is appended, which may move the elements.
    const Event& receiveOne()
    {
        const std::size_t before = events.size();
        EXPECT_TRUE(PumpUntil([&] { return events.size() > before; }));
        return events.back();
    }

    std::vector<Event> events;
};

TEST_F(ReceiveTest, DeliversEachDatagramWholeWithItsSender)
{
    UdpPeer peer;
    // An empty datagram still counts as one notification; the last size is the longest that fits.
    for (const std::size_t size : {std::size_t(0), std::size_t(5), std::size_t(99),
                                   std::size_t(100), NMUDP::ReceiveBufferSize}) {
        std::string bytes(size, 'z');
        if (size > 3)
            bytes[3] = '\0'; // the endpoint carries bytes, zeros included
        peer.sendTo(bytes, 5000);
        const Event& event = receiveOne();
        EXPECT_EQ(event.numberBytes, static_cast<int>(size));
        EXPECT_EQ(event.bytes, bytes);
        EXPECT_EQ(event.fromIP, "127.0.0.1");
        EXPECT_EQ(event.port, peer.port());
    }
}

TEST_F(ReceiveTest, WritesTheSenderWithoutLeadingZeros)
{
    UdpPeer peer(53, "127.10.0.255");
    peer.sendTo("hi", 5000);
    const Event& event = receiveOne();
    EXPECT_EQ(event.fromIP, "127.10.0.255");
    EXPECT_EQ(event.port, 53);
}

TEST_F(ReceiveTest, ADatagramLongerThanTheBufferIsAFailedReceive)
{
    UdpPeer peer;
    peer.sendTo(std::string(NMUDP::ReceiveBufferSize + 1, 'L'), 5000);
    const Event& event = receiveOne();
    EXPECT_EQ(event.numberBytes, -1);
    // Read at once, before another sockets call can replace the last error.
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    // The next datagram arrives normally.
    peer.sendTo("after", 5000);
    EXPECT_EQ(receiveOne().bytes, "after");
}

TEST_F(ReceiveTest, ANotificationWithNothingWaitingIsAFailedReceive)
{
    // SendMessage returns only after the window procedure has run, so the event is there without
    // pumping. The message announces FD_READ with error 0, but no datagram is queued and the
    // receive itself fails.
    SendMessage(udp->NotifyWindow(), WM_UDP_NOTIFY, udp->Socket(), MAKELPARAM(FD_READ, 0));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].numberBytes, -1);
    EXPECT_EQ(udp->ReceivedLength(), -1);
}

TEST_F(ReceiveTest, FetchGivesTheLastDatagramUntilTheNextAndNeverOverrunsTheBuffer)
{
    // Before the first datagram a fetch must overwrite length with 0 and leave the buffer alone.
    TNMUDP fresh(nullptr);
    char untouched[4] = {'a', 'b', 'c', 'd'};
    int length = 99;
    fresh.FetchReceivedData(untouched, length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(std::string(untouched, 4), "abcd");

    UdpPeer peer;
    peer.sendTo(std::string(300, 'x'), 5000);
    receiveOne();
    // A small buffer inside a larger one: the guard bytes after it must survive.
    std::array<char, 120> guarded{};
    guarded.fill('#');
    // A second pass shows that fetching does not use the datagram up.
    for (int pass = 0; pass < 2; ++pass) {
        udp->FetchReceivedData(std::span<char>(guarded.data(), 100), length);
        // This is the datagram's full length, not the 100 bytes copied, so a caller must not read
        // length bytes from a smaller buffer.
        EXPECT_EQ(length, 300);
        EXPECT_EQ(std::string(guarded.data(), 100), std::string(100, 'x'));
        EXPECT_EQ(std::string(guarded.data() + 100, 20), std::string(20, '#'));
    }
}

TEST_F(ReceiveTest, AHandlerMayReplaceItselfWhileItRuns)
{
    // A capture too large for the function's own storage lives on the heap with the handler.
    const std::string capture(64, 'c');
    std::size_t seen = 0;
    udp->SetOnDataReceived([this, capture, &seen](TComponent*, int, const std::string&, int) {
        udp->SetOnDataReceived([this](TComponent*, int n, const std::string&, int) {
            events.push_back({n, {}, 0, {}});
        });
        seen = capture.size(); // the running handler is still intact
    });
    UdpPeer peer;
    peer.sendTo("first", 5000);
    peer.sendTo("second", 5000);
    // The outer handler takes "first" and appends nothing; its replacement takes "second", which
    // is the one event, with 6 bytes.
    ASSERT_TRUE(PumpUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(seen, 64u);
    EXPECT_EQ(events[0].numberBytes, 6);
}

TEST_F(ReceiveTest, WithoutAHandlerDatagramsAreStillTakenIn)
{
    udp->SetOnDataReceived({});
    UdpPeer peer;
    peer.sendTo("first", 5000);
    peer.sendTo("last", 5000);
    // "first" has 5 bytes and "last" has 4, so a length of 4 means the second datagram has been
    // taken in.
    ASSERT_TRUE(PumpUntil([&] { return udp->ReceivedLength() == 4; }));
    char buffer[8] = {};
    int length = 0;
    udp->FetchReceivedData(buffer, length);
    EXPECT_EQ(std::string(buffer, 4), "last");
}

} // namespace
