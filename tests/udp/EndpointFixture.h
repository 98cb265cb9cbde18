#pragma once

#include "platform/vcl/components/TMemoryStream.h"
#include "platform/winsock/WinsockTesting.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/UdpPeer.h"
#include "udp/NMUDP.h"

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

// An endpoint made the way code makes one (not from a layout), with every status text recorded.
class EndpointFixture : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        Winsock::Testing::Reset();
    }

    void TearDown() override
    {
        udp.reset();
        Winsock::Testing::Reset();
        ApplicationFixture::TearDown();
    }

    TNMUDP& makeEndpoint(int localPort)
    {
        udp = std::make_unique<TNMUDP>(nullptr);
        udp->SetOnStatus(
            [this](TComponent*, const std::string& status) { statuses.push_back(status); });
        udp->SetLocalPort(localPort);
        return *udp;
    }

    std::unique_ptr<TNMUDP> udp;
    std::vector<std::string> statuses;
};

// 127.0.0.1 in network order.
constexpr Winsock::u_long kLoopback = 0x0100007F;

// An endpoint on port 5000 that sends to a plain socket on loopback and counts its OnDataSend.
class SendingEndpointFixture : public EndpointFixture {
protected:
    void SetUp() override
    {
        EndpointFixture::SetUp();
        makeEndpoint(5000);
        udp->SetRemoteHost("127.0.0.1");
        udp->SetRemotePort(peer.port());
        udp->SetOnDataSend([this](TObject*) { ++sentEvents; });
    }

    static void write(TMemoryStream& stream, const std::string& bytes)
    {
        stream.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }

    UdpPeer peer;
    int sentEvents = 0;
};

// The local port the endpoint's socket is bound to, as the system sees it; 0 when unbound.
int BoundPort(const TNMUDP& endpoint);

} // namespace TestSupport
