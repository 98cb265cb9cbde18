/*
 * Turns peer addresses into text and back, and answers questions about their bytes. Parsing goes
 * inwards: brackets and port come off first, then the zone at "%", then the groups are read into
 * sixteen bytes in network order. Writing runs the other way, appending to one string that the
 * helpers share. The two sides meet in a PeerAddress, whose unused bytes stay zero so that the
 * defaulted comparison holds. Zones touch the host: a name or number is looked up among its
 * interfaces when a text is parsed or written.
 */
#include "platform/addresses/PeerAddress.h"

#include <algorithm>
#include <cstddef>

namespace {

// An interface name is shorter than this, by the host's rule.
constexpr std::size_t kZoneNameLimit = 16;

// The -1 has to be tested before the result is widened to unsigned, as parseIPv6Bytes does.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's characters, so it lives no longer than they do. Text of
// nothing but blanks comes back empty.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Four decimal numbers of 0 to 255 joined by dots, without leading zeros (which some read as
// octal): the dotted IPv4 form inside IPv6 text and in AddressText.
bool parseDottedQuad(std::string_view text, std::uint8_t* out)
{
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // Stopping at three digits keeps the value at 999 or less. In "1234" the fourth digit is
        // left over and then fails as a missing dot or as trailing text.
        while (digits < text.size() && isDigit(text[digits]) && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        // The prefix is removed further down, so front() is still this number's first digit here:
        // "0" passes, "01" does not.
        if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0'))
            return false;
        // Bytes are stored as they are read, so after a failure out may be partly filled and must
        // not be used.
        out[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    return text.empty();
}

// The address part of RFC 4291's text forms, nothing around it.
bool parseIPv6Bytes(std::string_view text, std::array<std::uint8_t, 16>& out)
{
    std::array<std::uint16_t, 8> groups{};
    int count = 0;
    int gap = -1; // where "::" stands, as a group index
    std::array<std::uint8_t, 4> tail{};
    bool dottedTail = false;
    // A leading "::" is taken here because the loop expects a group before each colon. For "::"
    // alone the loop never runs and the result is all zeros.
    if (text.starts_with("::")) {
        gap = 0;
        text.remove_prefix(2);
    } else if (text.starts_with(":")) {
        return false;
    }
    while (!text.empty()) {
        // The last 32 bits may be dotted: a part with a dot in it, at the end.
        const std::size_t end = text.find(':');
        const std::string_view part = text.substr(0, end);
        // A dotted part with a colon after it skips this branch and fails below, as a dot is no
        // hex digit.
        if (end == std::string_view::npos && part.find('.') != std::string_view::npos) {
            // The dotted part fills two groups, so at most six may stand before it.
            if (count > 6 || !parseDottedQuad(part, tail.data()))
                return false;
            dottedTail = true;
            text = {};
            break;
        }
        // The count test keeps the store below inside the eight groups. An empty part comes from a
        // third colon in a row at the start, as in ":::1".
        if (part.empty() || part.size() > 4 || count == 8)
            return false;
        unsigned value = 0;
        for (const char c : part) {
            const int digit = hexValue(c);
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(value);
        if (end == std::string_view::npos) {
            text = {};
            break;
        }
        text.remove_prefix(end + 1);
        // The colon that ended the group is gone, so another one here completes a "::". A second
        // gap is refused, since the zeros could not be shared out between the two.
        if (text.starts_with(":")) {
            if (gap >= 0)
                return false;
            gap = count;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return false; // a single trailing colon
        }
    }
    const int total = count + (dottedTail ? 2 : 0);
    // Without a gap the groups must come to exactly eight. With one they may come to seven at
    // most, so "::" stands for at least one zero group.
    if (gap < 0 ? total != 8 : total > 7)
        return false;
    std::array<std::uint16_t, 8> all{};
    const int before = gap < 0 ? count : gap;
    const int after = count - before;
    std::copy_n(groups.begin(), before, all.begin());
    const int tailAt = 8 - (dottedTail ? 2 : 0);
    std::copy_n(groups.begin() + before, after, all.begin() + (tailAt - after));
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xFF);
    }
    // This must follow the loop above, which has just written zeros to the last four bytes.
    if (dottedTail)
        std::copy(tail.begin(), tail.end(), out.begin() + 12);
    return true;
}

bool parsePort(std::string_view text, std::uint16_t& port)
{
    // Five digits at most keep the sum within 99999, so it cannot overflow. Leading zeros are
    // accepted: "00080" is port 80.
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 0xFFFF)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// A zone: an interface's number, or a name that no control character or blank is part of.
// Nothing when it is no zone at all; 0 when it is one but names no interface.
std::optional<std::uint32_t> parseZone(std::string_view zone)
{
    if (zone.empty() || zone.size() >= kZoneNameLimit)
        return std::nullopt;
    // Text of digits alone is always taken as an index, never looked up as a name. At most 15
    // digits get this far, which 64 bits hold, so the range test below sees the true number.
    if (std::all_of(zone.begin(), zone.end(), isDigit)) {
        std::uint64_t index = 0;
        for (const char c : zone)
            index = index * 10 + static_cast<unsigned>(c - '0');
        if (index == 0 || index > 0xFFFFFFFF)
            return 0;
        const auto number = static_cast<std::uint32_t>(index);
        return Interfaces::NameOf(number) ? number : 0;
    }
    for (const char c : zone) {
        // Through unsigned char, bytes from 0x80 up count as large and pass; as negative chars
        // they would fall under the blank test.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F || c == '/' || c == '%' || c == '[' || c == ']')
            return std::nullopt;
    }
    return Interfaces::IndexOf(std::string(zone));
}

// address[%zone] with nothing around it.
ParsedPeer parseBare(std::string_view text)
{
    ParsedPeer parsed;
    std::string_view zone;
    // The split is at the first "%"; a second one ends up in the zone, where parseZone refuses it.
    const std::size_t percent = text.find('%');
    const bool zoned = percent != std::string_view::npos;
    if (zoned) {
        zone = text.substr(percent + 1);
        text = text.substr(0, percent);
    }
    std::array<std::uint8_t, 16> bytes{};
    // The address is judged before the zone, so NoSuchZone is reported only for a well-formed
    // address. A malformed zone, such as the empty one in "fe80::1%", leaves the result NotIPv6.
    if (!parseIPv6Bytes(text, bytes))
        return parsed;
    std::uint32_t index = 0;
    if (zoned) {
        const std::optional<std::uint32_t> found = parseZone(zone);
        if (!found)
            return parsed;
        if (*found == 0) {
            parsed.Kind = PeerTextKind::NoSuchZone;
            parsed.Address = PeerAddress::IPv6(bytes, 0, 0);
            return parsed;
        }
        index = *found;
    }
    parsed.Kind = PeerTextKind::IPv6;
    parsed.Address = PeerAddress::IPv6(bytes, index, 0);
    return parsed;
}

void appendHex(std::string& out, unsigned value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (value >> shift) & 0xF;
        // Leading zeros are dropped, but the last digit is written regardless: 0x0db8 gives "db8"
        // and 0 gives "0".
        if (digit != 0 || started || shift == 0) {
            out.push_back(kDigits[digit]);
            started = true;
        }
    }
}

void appendDotted(std::string& out, const std::uint8_t* bytes)
{
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            out.push_back('.');
        out += std::to_string(bytes[i]);
    }
}

void appendIPv6(std::string& out, const PeerAddress& address)
{
    const auto& b = address.Bytes;
    const bool mapped = address.IsIPv4Mapped();
    // A mapped address has its last two groups written as dotted numbers, so they take no part in
    // the search for zeros.
    const int groupCount = mapped ? 6 : 8;
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i)
        groups[i] = (unsigned(b[2 * i]) << 8) | b[2 * i + 1];
    // The longest run of at least two zero groups, the first of equal ones.
    int bestAt = -1;
    // Starting at 1 leaves a single zero group written as "0", and the strict comparison below
    // keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
    int bestLength = 1;
    for (int i = 0; i < groupCount;) {
        if (groups[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < groupCount && groups[static_cast<std::size_t>(j)] == 0)
            ++j;
        if (j - i > bestLength) {
            bestAt = i;
            bestLength = j - i;
        }
        i = j;
    }
    for (int i = 0; i < groupCount;) {
        if (i == bestAt) {
            out += "::";
            i += bestLength;
            continue;
        }
        // No colon is added right after "::". The test on i covers the first group, when out may
        // already hold the "[" of AddressWithPort.
        if (i > 0 && !out.ends_with(':'))
            out.push_back(':');
        appendHex(out, groups[static_cast<std::size_t>(i)]);
        ++i;
    }
    if (mapped) {
        if (!out.ends_with(':'))
            out.push_back(':');
        appendDotted(out, b.data() + 12);
    }
    if (address.Zone != 0) {
        out.push_back('%');
        const std::optional<std::string> name = Interfaces::NameOf(address.Zone);
        out += name ? *name : std::to_string(address.Zone);
    }
}

} // namespace

PeerAddress PeerAddress::IPv4(std::uint32_t addressNetworkOrder, std::uint16_t port)
{
    PeerAddress address;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&addressNetworkOrder);
    std::copy_n(bytes, 4, address.Bytes.begin());
    address.Port = port;
    address.Kind = Family::IPv4;
    return address;
}

PeerAddress PeerAddress::IPv6(const std::array<std::uint8_t, 16>& bytes, std::uint32_t zone,
                              std::uint16_t port)
{
    PeerAddress address;
    address.Bytes = bytes;
    address.Zone = zone;
    address.Port = port;
    address.Kind = Family::IPv6;
    return address;
}

std::uint32_t PeerAddress::IPv4NetworkOrder() const
{
    std::uint32_t value = 0;
    std::copy_n(Bytes.begin(), 4, reinterpret_cast<std::uint8_t*>(&value));
    return value;
}

bool PeerAddress::IsUnspecified() const
{
    // For IPv4 just the four bytes in use are looked at. Port and zone play no part.
    return std::all_of(Bytes.begin(), IsIPv6() ? Bytes.end() : Bytes.begin() + 4,
                       [](std::uint8_t b) { return b == 0; });
}

bool PeerAddress::IsIPv4Mapped() const
{
    return IsIPv6() && std::all_of(Bytes.begin(), Bytes.begin() + 10, [](auto b) { return b == 0; })
           && Bytes[10] == 0xFF && Bytes[11] == 0xFF;
}

// Takes the last four bytes without checking the prefix, so the caller asks IsIPv4Mapped first.
// The zone is dropped and the family is the default, IPv4.
PeerAddress PeerAddress::UnmappedIPv4() const
{
    PeerAddress address;
    std::copy_n(Bytes.begin() + 12, 4, address.Bytes.begin());
    address.Port = Port;
    return address;
}

bool PeerAddress::IsLinkLocal() const
{
    // The prefix is ten bits long, so only the top two bits of the second byte count: fe80 up to
    // febf match.
    return IsIPv6() && Bytes[0] == 0xFE && (Bytes[1] & 0xC0) == 0x80;
}

bool PeerAddress::NeedsZone() const
{
    if (!IsIPv6())
        return false;
    // The low half of the second byte is the multicast scope. The flags in the high half are
    // masked off, so ff12:: counts just as ff02:: does.
    const bool smallMulticast = Bytes[0] == 0xFF && ((Bytes[1] & 0x0F) == 1 || (Bytes[1] & 0x0F) == 2);
    return IsLinkLocal() || smallMulticast;
}

std::string AddressText(const PeerAddress& address)
{
    std::string out;
    if (address.IsIPv6())
        appendIPv6(out, address);
    else
        appendDotted(out, address.Bytes.data());
    return out;
}

std::string AddressWithPort(const PeerAddress& address)
{
    std::string out;
    if (address.IsIPv6()) {
        // The brackets keep the port's colon apart from those of the address. The port is written
        // even when it is 0.
        out.push_back('[');
        appendIPv6(out, address);
        out.push_back(']');
    } else {
        appendDotted(out, address.Bytes.data());
    }
    out.push_back(':');
    out += std::to_string(address.Port);
    return out;
}

ParsedPeer ParseIPv6Peer(std::string_view text)
{
    text = trimmed(text);
    // Without brackets no port can be told apart: in "fd00::2:5000" the 5000 is read as the last
    // group.
    if (!text.starts_with('['))
        return parseBare(text);
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
        return {};
    ParsedPeer parsed = parseBare(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    // NoSuchZone goes on to the port as IPv6 does, so its port is kept too, and a malformed one
    // turns the whole text into NotIPv6.
    if (parsed.Kind == PeerTextKind::NotIPv6 || rest.empty())
        return parsed;
    std::uint16_t port = 0;
    if (!rest.starts_with(':') || !parsePort(rest.substr(1), port))
        return {};
    parsed.Address.Port = port;
    parsed.PortGiven = true;
    return parsed;
}

std::string WrittenPeer(std::string_view text)
{
    const ParsedPeer parsed = ParseIPv6Peer(text);
    // A text with an unknown zone is also returned as typed, blanks included. A readable one is
    // normalised: "[FD00:0::2]:5000" becomes "[fd00::2]:5000".
    if (parsed.Kind != PeerTextKind::IPv6)
        return std::string(text);
    return parsed.PortGiven ? AddressWithPort(parsed.Address) : AddressText(parsed.Address);
}

std::optional<PeerAddress> ParseAddressText(std::string_view text)
{
    std::uint8_t dotted[4] = {};
    if (parseDottedQuad(text, dotted)) {
        PeerAddress address;
        std::copy_n(dotted, 4, address.Bytes.begin());
        return address;
    }
    // Unlike ParseIPv6Peer, this takes nothing off around the address.
    if (text.find_first_of("[] \t") != std::string_view::npos)
        return std::nullopt;
    const ParsedPeer parsed = parseBare(text);
    // A zone that matches no interface of this host gives nothing, just as malformed text does.
    if (parsed.Kind != PeerTextKind::IPv6)
        return std::nullopt;
    return parsed.Address;
}
