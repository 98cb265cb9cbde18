// The endpoint with IPv6 peers: the second socket receiving beside the first, the peer text read
// as an IPv6 address before anything else, the lookup's IPv6 fallback, and the errors.

#include "tests/support/Pump.h"
#include "tests/udp/EndpointFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace TestSupport;
using namespace Winsock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Received {
    std::string fromIP;
    int port = 0;
};

class Ipv6EndpointTest : public EndpointFixture {
protected:
    void SetUp() override
    {
        EndpointFixture::SetUp();
        beforeEndpoint();
        makeEndpoint(5000);
        udp->SetRemotePort(peer6.port());
        udp->SetOnDataReceived([this](TComponent*, int, const std::string& fromIP, int port) {
            received.push_back({fromIP, port});
        });
    }

    virtual void beforeEndpoint() {}

    void send(const std::string& host, const std::string& bytes = "hello")
    {
        udp->SetRemoteHost(host);
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        udp->TransmitStream(stream);
    }

    // The message of the error that sending to host raises; nothing leaves.
    std::string refusal(const std::string& host)
    {
        try {
            send(host);
        } catch (const Exception& e) {
            EXPECT_THAT(peer6.receiveUpToFence(), IsEmpty());
            reason = e.Reason();
            return e.Message();
        }
        return "sent";
    }

    void useResolver(ResolveResult answer6, int error4)
    {
        Testing::SetResolver([this, answer6, error4](const std::string&) {
            ++lookups;
            ResolveResult answer = answer6;
            answer.error = error4;
            return answer;
        });
    }

    UdpPeer peer6{0, "::1"};
    UdpPeer peer4;
    std::vector<Received> received;
    std::string reason; // of the last refusal
    std::atomic<int> lookups = 0;
};

TEST_F(Ipv6EndpointTest, DatagramsOfBothFamiliesArriveOnPort5000)
{
    peer6.sendTo("six", 5000, "::1");
    peer4.sendTo("four", 5000);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
    std::vector<std::string> senders;
    for (const Received& r : received)
        senders.push_back(r.fromIP + " " + std::to_string(r.port));
    EXPECT_THAT(senders, ::testing::UnorderedElementsAre("::1 " + std::to_string(peer6.port()),
                                                         "127.0.0.1 " + std::to_string(peer4.port())));
}

TEST_F(Ipv6EndpointTest, EveryTextFormOfAnIPv6AddressIsSentToFromPort5000)
{
    for (const std::string host : {"::1", "[::1]", "0:0:0:0:0:0:0:1", " [0::1] ", "::0001"}) {
        SCOPED_TRACE(host);
        send(host, host);
        const std::optional<Datagram> got = peer6.receive();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->bytes, host);
        EXPECT_EQ(got->fromPort, 5000);
    }
    // A port in the brackets' form is the one sent to.
    udp->SetRemotePort(1);
    send("[::1]:" + std::to_string(peer6.port()), "port");
    EXPECT_THAT(peer6.receiveUpToFence(), ElementsAre("port"));
    // An IPv4-mapped address goes over IPv4.
    udp->SetRemotePort(peer4.port());
    send("::ffff:127.0.0.1", "mapped");
    EXPECT_THAT(peer4.receiveUpToFence(), ElementsAre("mapped"));
    EXPECT_EQ(lookups, 0);
}

TEST_F(Ipv6EndpointTest, AddressesThatLeadNowhereAreRefusedEachWithItsOwnNumber)
{
    EXPECT_EQ(refusal("::"), "Null Remote Address");
    EXPECT_EQ(refusal("::ffff:0.0.0.0"), "Null Remote Address");
    EXPECT_EQ(refusal("fe80::1%nosuch0"), "Unknown Error No. 10049");
    EXPECT_EQ(refusal("fe80::1%4000000"), "Unknown Error No. 10049");
    EXPECT_EQ(refusal("fe80::1"), "Unknown Error No. 10039");
    EXPECT_EQ(refusal("ff02::1"), "Unknown Error No. 10039");
    EXPECT_EQ(lookups, 0);
}

TEST_F(Ipv6EndpointTest, ANameWithoutIPv4IsSentToItsFirstAddressThatIsNotLinkLocal)
{
    ResolveResult answer;
    answer.name = "six-only";
    answer.addresses6 = {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    // The one answer has no IPv4 address, so the IPv4 lookup ends with WSANO_DATA. (After "no
    // such name", InvalidHost shows, the IPv6 lookup follows as well.)
    useResolver(answer, 0);
    send("six-only", "found");
    EXPECT_THAT(peer6.receiveUpToFence(), ElementsAre("found"));
    EXPECT_EQ(lookups, 2);
    // A lookup that timed out is not followed by another.
    lookups = 0;
    useResolver(answer, WSATRY_AGAIN);
    EXPECT_EQ(refusal("six-only"), "Host Lookup Canceled");
    EXPECT_EQ(lookups, 1);
    // Link-local addresses alone lead nowhere without a zone.
    answer.addresses6.pop_back();
    lookups = 0;
    useResolver(answer, WSAHOST_NOT_FOUND);
    EXPECT_EQ(refusal("six-only"), "Host Lookup Canceled");
    EXPECT_EQ(lookups, 2);
}

// A computer without IPv6 (the module left out), or a sandbox that forbids it.
class Ipv6Unavailable : public Ipv6EndpointTest, public ::testing::WithParamInterface<int> {
protected:
    void beforeEndpoint() override
    {
        Testing::RefuseFamily(AF_INET6, GetParam());
        testing::internal::CaptureStderr();
    }
};

TEST_P(Ipv6Unavailable, IPv4GoesOnAndTheReasonIsSaidOnce)
{
    // The layout's second Loaded says nothing more.
    udp->Loaded();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(udp->Socket6(), 0u);
    EXPECT_THAT(said, ::testing::HasSubstr("error " + std::to_string(GetParam())));
    EXPECT_EQ(said.find("IPv6"), said.rfind("IPv6")) << said;
    EXPECT_EQ(refusal("::1"), "Unknown Error No. 10047");
    EXPECT_THAT(reason, ::testing::HasSubstr("IPv6 is not available on this computer"));
    udp->SetRemotePort(peer4.port());
    send("127.0.0.1", "four");
    EXPECT_THAT(peer4.receiveUpToFence(), ElementsAre("four"));
    peer4.sendTo("in", 5000);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].fromIP, "127.0.0.1");
}

INSTANTIATE_TEST_SUITE_P(Refusals, Ipv6Unavailable, ::testing::Values(WSAEAFNOSUPPORT, WSAEACCES));

} // namespace
