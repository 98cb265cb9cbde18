#pragma once

#include "platform/winsock/WinsockTesting.h"
#include "tests/support/ApplicationFixture.h"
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

// The local port the endpoint's socket is bound to, as the system sees it; 0 when unbound.
int BoundPort(const TNMUDP& endpoint);

} // namespace TestSupport
