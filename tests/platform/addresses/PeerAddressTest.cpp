/*
 * Checks how peer addresses are read from typed text and written back. A table drives most of it:
 * each text goes through ParseIPv6Peer, and where that finds an IPv6 address, AddressText must
 * give the expected spelling and ParseAddressText must read that spelling back as the same
 * address. The later tests cover IPv4, ports and brackets, the classes of address that need a
 * zone, and WrittenPeer, which tidies IPv6 text and leaves the rest as typed. The zone cases need
 * a loopback interface named lo with number 1 on the machine that runs them.
 */
#include "platform/addresses/PeerAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the table. For kinds other than IPv6 the written text stays empty and is not
// compared.
struct TextCase {
    const char* in;
    PeerTextKind kind;
    const char* written; // AddressText of what was read, for IPv6
    int port = 0;        // the port given in brackets' form
};

// RFC 4291's forms in, RFC 5952's out; zones, brackets, and text that is no IPv6 address.
const std::vector<TextCase> kCases = {
    {"2001:DB8:0:0:8:800:200C:417A", PeerTextKind::IPv6, "2001:db8::8:800:200c:417a"},
    {"2001:0db8:0000:0000:0000:0000:0000:0001", PeerTextKind::IPv6, "2001:db8::1"},
    {"FF01:0:0:0:0:0:0:101", PeerTextKind::IPv6, "ff01::101"},
    {"0:0:0:0:0:0:0:1", PeerTextKind::IPv6, "::1"},
    {"::1", PeerTextKind::IPv6, "::1"},
    {"::", PeerTextKind::IPv6, "::"},
    {"fd00:c0de::2", PeerTextKind::IPv6, "fd00:c0de::2"},
    {"1::", PeerTextKind::IPv6, "1::"},
    // One zero group stays; of equal runs the first is shortened; the longest wins.
    {"2001:db8:0:1:1:1:1:1", PeerTextKind::IPv6, "2001:db8:0:1:1:1:1:1"},
    {"2001:0:0:1:0:0:0:1", PeerTextKind::IPv6, "2001:0:0:1::1"},
    {"2001:db8:0:0:1:0:0:1", PeerTextKind::IPv6, "2001:db8::1:0:0:1"},
    {"0:0:1:0:0:0:0:0", PeerTextKind::IPv6, "0:0:1::"},
    // The last 32 bits dotted; an IPv4-mapped address keeps them dotted.
    {"::13.1.68.3", PeerTextKind::IPv6, "::d01:4403"},
    {"::FFFF:129.144.52.38", PeerTextKind::IPv6, "::ffff:129.144.52.38"},
    {"0:0:0:0:0:ffff:10.0.0.7", PeerTextKind::IPv6, "::ffff:10.0.0.7"},
    {"64:ff9b::192.0.2.33", PeerTextKind::IPv6, "64:ff9b::c000:221"},
    // Brackets, a port after them, blanks around.
    {"[fd00::2]", PeerTextKind::IPv6, "fd00::2"},
    {"[fd00::2]:5000", PeerTextKind::IPv6, "fd00::2", 5000},
    {"  fd00::2 ", PeerTextKind::IPv6, "fd00::2"},
    // Zones by name and by number, written with the name.
    {"fe80::1%lo", PeerTextKind::IPv6, "fe80::1%lo"},
    {"FE80::0001%1", PeerTextKind::IPv6, "fe80::1%lo"},
    {"[fe80::1%lo]:5000", PeerTextKind::IPv6, "fe80::1%lo", 5000},
    {"ff02::1%lo", PeerTextKind::IPv6, "ff02::1%lo"},
    {"fe80::1%nosuch0", PeerTextKind::NoSuchZone, ""},
    {"fe80::1%4000000", PeerTextKind::NoSuchZone, ""},
    {"fe80::1%0", PeerTextKind::NoSuchZone, ""},
    // Not IPv6: left to the IPv4 parser and the lookup.
    {"10.0.0.7", PeerTextKind::NotIPv6, ""},
    {"localhost", PeerTextKind::NotIPv6, ""},
    {"", PeerTextKind::NotIPv6, ""},
    {"beef", PeerTextKind::NotIPv6, ""},
    {"cafe::babe::1", PeerTextKind::NotIPv6, ""},
    {"1:2:3:4:5:6:7:8:9", PeerTextKind::NotIPv6, ""},
    {"1:2:3:4:5:6:7", PeerTextKind::NotIPv6, ""},
    {"1:2:3:4:5:6:7::8", PeerTextKind::NotIPv6, ""},
    {":1::2", PeerTextKind::NotIPv6, ""},
    {"1::2:", PeerTextKind::NotIPv6, ""},
    {":::", PeerTextKind::NotIPv6, ""},
    {"12345::1", PeerTextKind::NotIPv6, ""},
    {"g::1", PeerTextKind::NotIPv6, ""},
    {"::1.2.3", PeerTextKind::NotIPv6, ""},
    {"::1.2.3.256", PeerTextKind::NotIPv6, ""},
    {"::01.2.3.4", PeerTextKind::NotIPv6, ""},
    {"1:2:3:4:5:6:7:1.2.3.4", PeerTextKind::NotIPv6, ""},
    {"::1.2.3.4:5", PeerTextKind::NotIPv6, ""},
    {"[fd00::2", PeerTextKind::NotIPv6, ""},
    {"[fd00::2]:", PeerTextKind::NotIPv6, ""},
    {"[fd00::2]:0", PeerTextKind::NotIPv6, ""},
    {"[fd00::2]:65536", PeerTextKind::NotIPv6, ""},
    {"[fd00::2]x", PeerTextKind::NotIPv6, ""},
    {"[10.0.0.7]", PeerTextKind::NotIPv6, ""},
    {"fe80::1%", PeerTextKind::NotIPv6, ""},
    {"fe80::1%a b", PeerTextKind::NotIPv6, ""},
    {"fe80::1%averyveryverylongname", PeerTextKind::NotIPv6, ""},
    {"fd00::2 fd00::3", PeerTextKind::NotIPv6, ""},
};

TEST(PeerAddressTest, TextFormsAreReadAndWrittenAsPeopleWriteThem)
{
    for (const TextCase& c : kCases) {
        SCOPED_TRACE(c.in);
        const ParsedPeer parsed = ParseIPv6Peer(c.in);
        EXPECT_EQ(parsed.Kind, c.kind);
        // Without an address there is nothing to write or read back, so only the kind counts for
        // these rows.
        if (c.kind != PeerTextKind::IPv6)
            continue;
        EXPECT_TRUE(parsed.Address.IsIPv6());
        EXPECT_EQ(AddressText(parsed.Address), c.written);
        // Port 0 can stand for "none given" in the table because "[fd00::2]:0" is itself refused.
        EXPECT_EQ(parsed.PortGiven, c.port != 0);
        EXPECT_EQ(parsed.Address.Port, c.port);
        // What is written reads back as the same address.
        const std::optional<PeerAddress> back = ParseAddressText(c.written);
        // Has to stop the test here, as the optional is dereferenced below.
        ASSERT_TRUE(back.has_value());
        // AddressText leaves the port out, so the address read back has port 0. For
        // "[fd00::2]:5000" the comparison would fail on 5000 against 0 unless the copy's port were
        // cleared.
        PeerAddress portless = parsed.Address;
        portless.Port = 0;
        EXPECT_EQ(*back, portless);
    }
}

TEST(PeerAddressTest, IPv4IsWrittenDottedAndWithItsPort)
{
    // The address goes in as a number in network byte order, and the port is given separately. A
    // mix-up of byte order would show as 255.0.0.10.
    const PeerAddress a = PeerAddress::IPv4(ParseAddressText("10.0.0.255")->IPv4NetworkOrder(), 53);
    EXPECT_EQ(AddressText(a), "10.0.0.255");
    EXPECT_EQ(AddressWithPort(a), "10.0.0.255:53");
    EXPECT_FALSE(a.IsIPv6());
    // This parser is strict: five parts, a leading zero, brackets and names are all refused.
    // Brackets are accepted by ParseIPv6Peer only.
    EXPECT_FALSE(ParseAddressText("10.0.0.1.2").has_value());
    EXPECT_FALSE(ParseAddressText("010.0.0.1").has_value());
    EXPECT_FALSE(ParseAddressText("[::1]").has_value());
    EXPECT_FALSE(ParseAddressText("name").has_value());
}

TEST(PeerAddressTest, AddressWithPortBracketsIPv6AndKeepsTheZone)
{
    PeerAddress six = ParseIPv6Peer("fd00::2").Address;
    six.Port = 5000;
    // Without the brackets, the colon before the port could not be told from those within the
    // address.
    EXPECT_EQ(AddressWithPort(six), "[fd00::2]:5000");
    PeerAddress local = ParseIPv6Peer("fe80::1%lo").Address;
    local.Port = 5000;
    EXPECT_EQ(AddressWithPort(local), "[fe80::1%lo]:5000");
    // An interface that has gone shows as its number.
    local.Zone = 4000000;
    // Writing is more lenient than reading here: the same text typed as a peer gives NoSuchZone,
    // as the table shows.
    EXPECT_EQ(AddressText(local), "fe80::1%4000000");
}

TEST(PeerAddressTest, KindsOfAddress)
{
    // Drops the kind, so it suits only texts that are known to be read as IPv6.
    const auto read = [](const char* text) { return ParseIPv6Peer(text).Address; };
    EXPECT_TRUE(read("::").IsUnspecified());
    EXPECT_FALSE(read("::1").IsUnspecified());
    EXPECT_TRUE(read("::ffff:10.0.0.7").IsIPv4Mapped());
    EXPECT_EQ(AddressText(read("::ffff:10.0.0.7").UnmappedIPv4()), "10.0.0.7");
    // The last 32 bits are the same as above, but the ffff group before them is missing, and that
    // group is what marks a mapped address.
    EXPECT_FALSE(read("::10.0.0.7").IsIPv4Mapped());
    EXPECT_TRUE(read("fe80::1").NeedsZone());
    // Link-local is fe80::/10, so the first ten bits decide: febf still begins 1111111010, while
    // fec0 begins 1111111011 and falls just outside.
    EXPECT_TRUE(read("febf::1").IsLinkLocal());
    EXPECT_FALSE(read("fec0::1").IsLinkLocal());
    // In a multicast address the fourth hex digit is the scope. Scopes 1 (interface) and 2 (link)
    // mean nothing without an interface, while 5 (site) reaches beyond one link and needs no zone.
    EXPECT_TRUE(read("ff02::1").NeedsZone());
    EXPECT_TRUE(read("ff01::1").NeedsZone());
    EXPECT_FALSE(read("ff05::1").NeedsZone());
    EXPECT_FALSE(read("fd00::1").NeedsZone());
}

TEST(PeerAddressTest, WrittenPeerKeepsWhatIsNoIPv6AddressAsTyped)
{
    // Brackets go when no port follows them and stay when one does, since the port can't be
    // written without them.
    EXPECT_EQ(WrittenPeer("[FD00:C0DE:0:0:0:0:0:2]"), "fd00:c0de::2");
    EXPECT_EQ(WrittenPeer("[FD00::2]:5000"), "[fd00::2]:5000");
    EXPECT_EQ(WrittenPeer("fe80::1%1"), "fe80::1%lo");
    EXPECT_EQ(WrittenPeer("Host.Example"), "Host.Example");
    // A zone that names no interface can't be resolved, so the text is kept whole rather than
    // losing its zone.
    EXPECT_EQ(WrittenPeer("fe80::1%nosuch0"), "fe80::1%nosuch0");
}

} // namespace
