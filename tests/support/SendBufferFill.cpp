// The slow link's filler. Apart from SlowLink.cpp, whose host socket headers define macros with
// the sockets layer's names.

#include "tests/support/SlowLink.h"

#include <gtest/gtest.h>

namespace TestSupport {

namespace {

// Far more one-byte datagrams than any send buffer holds.
constexpr int kMostSends = 1000000;

} // namespace

void FillSendBuffer(Winsock::SOCKET s)
{
    using namespace Winsock;
    sockaddr_in nowhere{};
    nowhere.sin_family = AF_INET;
    nowhere.sin_port = htons(kNobodysPort);
    nowhere.sin_addr.s_addr = inet_addr("127.0.0.1");
    const auto* to = reinterpret_cast<const sockaddr*>(&nowhere);
    for (int i = 0; i < kMostSends; ++i) {
        if (sendto(s, "f", 1, 0, to, sizeof nowhere) == SOCKET_ERROR) {
            ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
            return;
        }
    }
    FAIL() << "the send buffer never filled";
}

} // namespace TestSupport
