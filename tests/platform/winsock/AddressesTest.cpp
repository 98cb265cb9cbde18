// Address text and byte order.

#include "tests/platform/winsock/WinsockFixture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace WinsockTests {
namespace {

// Checks inet_addr against a table of texts, and the byte-order calls against the bytes they leave
// in memory. Accepted texts are paired with the address they give, refused ones with INADDR_NONE.
// Most expected values come from addressOf, which the second test compares with htonl and ntohl.
TEST(WinsockAddresses, InetAddrParsesEveryDottedForm)
{
    struct Case {
        const char* text;
        Winsock::u_long address;
    };
    const Case cases[] = {
        {"0.0.0.0", 0},
        {"127.0.0.1", 0x0100007F},
        {"192.168.1.2", addressOf(192, 168, 1, 2)},
        {"127.1", addressOf(127, 0, 0, 1)},
        {"10.1.258", addressOf(10, 1, 1, 2)},
        {"2130706433", addressOf(127, 0, 0, 1)},
        {"0x7F000001", addressOf(127, 0, 0, 1)},
        {"0x7f.1", addressOf(127, 0, 0, 1)},
        {"0177.0.0.01", addressOf(127, 0, 0, 1)},
        {"1.2.3.4 and more", addressOf(1, 2, 3, 4)},
        {"1.2.3.4\n", addressOf(1, 2, 3, 4)},
        {"255.255.255.255", INADDR_NONE},
        {"", INADDR_NONE},
        {" 1.2.3.4", INADDR_NONE},
        {"1.2.3.256", INADDR_NONE},
        {"256.1", INADDR_NONE},
        {"1.16777216", INADDR_NONE},
        {"4294967296", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},
        {"1..2", INADDR_NONE},
        {"1.2.3.", INADDR_NONE},
        {"1.2.3.4x", INADDR_NONE},
        {"08.1.1.1", INADDR_NONE},
        {"0x", INADDR_NONE},
        {"localhost", INADDR_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inet_addr(c.text), c.address) << '"' << c.text << '"';
}

TEST(WinsockAddresses, ByteOrderIsNetworkOrderInMemory)
{
    const u_short port = htons(0x1388);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&port)[0], 0x13);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&port)[1], 0x88);
    EXPECT_EQ(htonl(0x7F000001), addressOf(127, 0, 0, 1));
    EXPECT_EQ(ntohs(port), 0x1388);
    EXPECT_EQ(ntohl(addressOf(10, 20, 30, 40)), 0x0A141E28u);
}

} // namespace
} // namespace WinsockTests
