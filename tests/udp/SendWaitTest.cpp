// Sends that wait inside TransmitStream, for room on a busy link (a slow queue on the test
// namespace's loopback) or for a host name's lookup, and what ends such a wait early.

#include "tests/support/SlowLink.h"
#include "tests/support/ResolverGate.h"
#include "tests/support/UdpPeer.h"
#include "tests/udp/EndpointFixture.h"

#include "platform/vcl/components/TMemoryStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace TestSupport;
using namespace Winsock;
using ::testing::ElementsAreArray;

namespace {

class SendWaitTest : public SendingEndpointFixture {
protected:
    void TearDown() override
    {
        DeallocateHWnd(window);
        SendingEndpointFixture::TearDown();
    }

    // Slows the link to a crawl and sends through the endpoint's socket until a send would block.
    void fillTheLink()
    {
        link = std::make_unique<SlowLink>("8bit");
        FillSendBuffer(udp->Socket());
    }

    // Runs action on the main thread once a send waits.
    void duringTheWait(std::function<void()> action)
    {
        window = AllocateHWnd([action](TMessage&) { action(); });
        ASSERT_TRUE(PostMessage(window, WM_USER, 0, 0));
    }

    void send(TNMUDP& endpoint, const std::string& bytes)
    {
        TMemoryStream stream;
        write(stream, bytes);
        endpoint.TransmitStream(stream);
    }

    // Everything the peer got so far, with the link fast again so that the fence comes soon.
    std::vector<std::string> receivedBeforeFence()
    {
        if (link)
            link->SetRate("1gbit");
        return peer.receiveUpToFence();
    }

    std::unique_ptr<SlowLink> link;
    HWND window = 0;
};

TEST_F(SendWaitTest, ADatagramWaitsForRoomWithMessagesDispatchedAndThenLeaves)
{
    fillTheLink();
    bool dispatched = false;
    duringTheWait([&] {
        dispatched = true;
        link->SetRate("1gbit");
    });
    send(*udp, "waited");
    EXPECT_TRUE(dispatched) << "the send did not wait, or dispatched nothing while it waited";
    EXPECT_EQ(sentEvents, 1);
    EXPECT_THAT(receivedBeforeFence(), ElementsAreArray({"waited"}));
    // The wait is over: sending goes on as usual.
    send(*udp, "next");
    EXPECT_THAT(receivedBeforeFence(), ElementsAreArray({"next"}));
}

TEST_F(SendWaitTest, WithNoRoomInTimeTheDatagramIsRefusedAsWouldBlock)
{
    fillTheLink();
    try {
        send(*udp, "too late");
        FAIL() << "sent";
    } catch (const UDPSockError& e) {
        EXPECT_EQ(e.Message(), "Unknown Error No. 10035");
    }
    EXPECT_EQ(udp->LastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(sentEvents, 0);
    EXPECT_THAT(receivedBeforeFence(), ::testing::IsEmpty());
}

enum class Waiting { ForRoom, ForLookup };
enum class Event { ApplicationEnds, ComponentDestroyed, LocalPortAssigned };

struct EndCase {
    const char* name;
    Waiting waiting;
    Event event;
    // "aborted" for EAbort, "sent", or the message of the UDPSockError raised.
    const char* outcome;
};

std::ostream& operator<<(std::ostream& os, const EndCase& c) { return os << c.name; }

class WaitEnds : public SendWaitTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WaitEnds, AsTheEventRequires)
{
    ResolverGate resolver{{0, "slow.test", {kLoopback}}};
    if (GetParam().waiting == Waiting::ForRoom) {
        fillTheLink();
    } else {
        resolver.install();
        udp->SetRemoteHost("slow.test");
    }
    duringTheWait([&] {
        switch (GetParam().event) {
        case Event::ApplicationEnds:
            application->Terminate();
            break;
        case Event::ComponentDestroyed:
            udp.reset();
            break;
        case Event::LocalPortAssigned:
            udp->SetLocalPort(5000);
            break;
        }
        // What the send waits for comes now: a wait that went on would send.
        resolver.release();
        if (link)
            link->SetRate("1gbit");
    });
    TNMUDP* endpoint = udp.get();
    std::string outcome = "sent";
    try {
        send(*endpoint, "payload");
    } catch (const EAbort&) {
        outcome = "aborted";
    } catch (const UDPSockError& e) {
        outcome = e.Message();
    }
    EXPECT_EQ(outcome, GetParam().outcome);
    const std::vector<std::string> sent =
        outcome == "sent" ? std::vector<std::string>{"payload"} : std::vector<std::string>{};
    EXPECT_EQ(receivedBeforeFence(), sent);
    EXPECT_EQ(sentEvents, static_cast<int>(sent.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Events, WaitEnds,
    ::testing::Values(
        EndCase{"RoomAppEnds", Waiting::ForRoom, Event::ApplicationEnds, "aborted"},
        EndCase{"RoomDestroyed", Waiting::ForRoom, Event::ComponentDestroyed, "aborted"},
        // The new socket has room of its own.
        EndCase{"RoomNewPort", Waiting::ForRoom, Event::LocalPortAssigned, "sent"},
        EndCase{"LookupAppEnds", Waiting::ForLookup, Event::ApplicationEnds, "aborted"},
        EndCase{"LookupDestroyed", Waiting::ForLookup, Event::ComponentDestroyed, "aborted"},
        EndCase{"LookupNewPort", Waiting::ForLookup, Event::LocalPortAssigned,
                "Host Lookup Canceled"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
