#pragma once

// A peer's address and port, IPv4 or IPv6 (with its zone, the interface of a link-local or
// multicast address), and its text forms, parsed and written here only. Free of Qt and of the
// other layers, so that the sockets layer and the class library both take it: it travels from a
// received datagram to the line's origin in the conversation box and back to a send.
// Any thread; nothing here raises. Zone names are read from the host's interfaces when a text is
// parsed or written, so an interface that has gone meanwhile shows as its number.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct PeerAddress {
    enum class Family : std::uint8_t { IPv4 = 4, IPv6 = 6 };

    std::array<std::uint8_t, 16> Bytes{}; // network order; IPv4 fills the first four
    std::uint32_t Zone = 0;               // interface index of an IPv6 address; 0 for none
    std::uint16_t Port = 0;               // host order
    Family Kind = Family::IPv4;

    // addressNetworkOrder as the sockets layer keeps it (the first byte is the first number).
    static PeerAddress IPv4(std::uint32_t addressNetworkOrder, std::uint16_t port);
    static PeerAddress IPv6(const std::array<std::uint8_t, 16>& bytes, std::uint32_t zone,
                            std::uint16_t port);

    bool IsIPv6() const { return Kind == Family::IPv6; }
    std::uint32_t IPv4NetworkOrder() const;
    // ::
    bool IsUnspecified() const;
    // ::ffff:a.b.c.d, which goes over IPv4.
    bool IsIPv4Mapped() const;
    // The IPv4 address inside an IPv4-mapped one, with the same port.
    PeerAddress UnmappedIPv4() const;
    // fe80::/10.
    bool IsLinkLocal() const;
    // An address that means nothing without its interface: link-local unicast, and multicast of
    // interface-local or link-local scope (ff01::/16, ff02::/16).
    bool NeedsZone() const;

    friend bool operator==(const PeerAddress&, const PeerAddress&) = default;
};

// The address as people write it: IPv4 dotted ("%d.%d.%d.%d"); IPv6 in its short form (lower
// case, the longest run of two or more zero groups as "::", the first of equal runs; an
// IPv4-mapped address with its IPv4 part dotted), then "%" and the zone's interface name, or its
// number when no interface has it.
std::string AddressText(const PeerAddress& address);

// The address with its port: 10.0.0.7:5000, [fd00::2]:5000, [fe80::1%eth0]:5000.
std::string AddressWithPort(const PeerAddress& address);

// What ParseIPv6Peer made of a text.
enum class PeerTextKind {
    NotIPv6,   // no IPv6 address: an IPv4 address or a host name, for the caller to try
    IPv6,      // an IPv6 address
    NoSuchZone // an IPv6 address whose zone names no interface of this computer
};

struct ParsedPeer {
    PeerTextKind Kind = PeerTextKind::NotIPv6;
    PeerAddress Address; // for IPv6; Port is the one given, else 0
    bool PortGiven = false;
};

// Reads text, blanks around it left out, as an IPv6 address in any of its text forms
// (RFC 4291: full, "::" for zero groups, the last 32 bits dotted), with or without square
// brackets, with a port after the brackets ("[fd00::2]:5000"), and with a zone after "%" (an
// interface name or number). Anything else is NotIPv6, so the caller goes on as for IPv4.
ParsedPeer ParseIPv6Peer(std::string_view text);

// The text a user typed for a peer as it is kept and shown again: an IPv6 address in the form of
// AddressText (with its port when one was given), anything else unchanged.
std::string WrittenPeer(std::string_view text);

// Reads back what AddressText wrote (an IPv4 dotted address or an IPv6 address with its zone);
// nothing for any other text. The port is left 0.
std::optional<PeerAddress> ParseAddressText(std::string_view text);

namespace Interfaces {
// The index of the interface of this name, or 0.
std::uint32_t IndexOf(const std::string& name);
// The name of the interface of this index, or nothing.
std::optional<std::string> NameOf(std::uint32_t index);
} // namespace Interfaces
