// Address text and byte order: inet_addr, inet_pton, inet_ntop, htons, ntohs, htonl, ntohl; socket
// addresses as peer addresses and back.

#include "platform/winsock/WinsockInternal_p.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Winsock {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int digitValue(char c, int base)
{
    // Stays -1 for a character that is no digit at all; the last test also refuses a digit too
    // large for the base, such as '8' in octal.
    int value = -1;
    if (isDigit(c))
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

} // namespace

// Parses the dotted forms: one to four parts separated by dots, each decimal, octal (leading 0) or
// hexadecimal (0x); the last part fills the remaining bytes. A blank ends the address. An empty
// string is not an address and gives INADDR_NONE, as does 255.255.255.255 by its value.
u_long inet_addr(const char* cp)
{
    if (!cp)
        return INADDR_NONE;
    std::array<std::uint32_t, 4> parts = {};
    std::size_t count = 0;
    const char* p = cp;
    for (;;) {
        // Each part must start with a digit, so an empty string, "1..2" and "1." all end here.
        if (!isDigit(*p))
            return INADDR_NONE;
        int base = 10;
        if (*p == '0') {
            // The zero is taken as the octal prefix. A lone "0" then has no digits left and keeps
            // the value 0, while "08" stops at the 8 and is refused after the loop.
            ++p;
            base = 8;
            if (*p == 'x' || *p == 'X') {
                ++p;
                base = 16;
                // At least one digit must follow the "0x", since the digit loop below would take
                // none as 0.
                if (digitValue(*p, base) < 0)
                    return INADDR_NONE;
            }
        }
        std::uint64_t value = 0;
        for (int digit = digitValue(*p, base); digit >= 0; digit = digitValue(*++p, base)) {
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
            // Tested after each digit, so the 64-bit value cannot overflow however long the part
            // is.
            if (value > 0xFFFFFFFF)
                return INADDR_NONE;
        }
        // A fifth part is refused here, before it could be stored past the end of the array.
        if (count == parts.size())
            return INADDR_NONE;
        parts[count++] = static_cast<std::uint32_t>(value);
        if (*p != '.')
            break;
        ++p;
    }
    if (*p != '\0' && !isBlank(*p))
        return INADDR_NONE;

    // The most each part may hold, by the number of parts.
    static constexpr std::uint32_t kPartLimits[4][4] = {
        {0xFFFFFFFF}, {0xFF, 0xFFFFFF}, {0xFF, 0xFF, 0xFFFF}, {0xFF, 0xFF, 0xFF, 0xFF}};
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i] > kPartLimits[count - 1][i])
            return INADDR_NONE;
        // The last part is not shifted and so fills the low bytes. "10.1.2" has three parts: 10 <<
        // 24, 1 << 16 and 2 give 0x0A010002, the address 10.1.0.2. The limits checked above keep
        // the parts from overlapping.
        const int shift = i + 1 == count ? 0 : 8 * static_cast<int>(3 - i);
        address |= parts[i] << shift;
    }
    return htonl(address);
}

// Returns 1 once dst is written, 0 for text that is no address of family af, and -1 with an error
// set for an unknown family or a null pointer. The 0 case sets no error here, and dst is untouched
// unless the result is 1.
int inet_pton(int af, const char* src, void* dst)
{
    if (af != AF_INET && af != AF_INET6) {
        Internal::fail(WSAEAFNOSUPPORT);
        return -1;
    }
    if (!src || !dst) {
        Internal::fail(WSAEFAULT);
        return -1;
    }
    const std::string_view text(src);
    // The parser is shared by both families and can yield a zone, which dst has no room for. The
    // search for '%' also refuses text whose zone came out as 0.
    const std::optional<PeerAddress> address = ParseAddressText(text);
    if (!address || address->IsIPv6() != (af == AF_INET6) || address->Zone != 0
        || text.find('%') != std::string_view::npos)
        return 0;
    std::copy_n(address->Bytes.begin(), af == AF_INET6 ? 16 : 4, static_cast<unsigned char*>(dst));
    return 1;
}

// Formats through AddressText, with the zone and port of the peer address left at their defaults.
// On failure it returns null and leaves dst as it was.
const char* inet_ntop(int af, const void* src, char* dst, std::size_t size)
{
    if (af != AF_INET && af != AF_INET6) {
        Internal::fail(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if (!src || !dst) {
        Internal::fail(WSAEFAULT);
        return nullptr;
    }
    PeerAddress address;
    address.Kind = af == AF_INET6 ? PeerAddress::Family::IPv6 : PeerAddress::Family::IPv4;
    std::copy_n(static_cast<const unsigned char*>(src), af == AF_INET6 ? 16 : 4,
                address.Bytes.begin());
    const std::string text = AddressText(address);
    if (text.size() >= size) {
        Internal::fail(WSAEFAULT);
        return nullptr;
    }
    std::copy_n(text.c_str(), text.size() + 1, dst);
    return dst;
}

std::optional<PeerAddress> PeerOf(const sockaddr* name, int namelen)
{
    // The length must cover the smaller structure before the family is read; the larger IPv6 one
    // is checked again below.
    if (!name || namelen < static_cast<int>(sizeof(sockaddr_in)))
        return std::nullopt;
    if (name->sa_family == AF_INET) {
        sockaddr_in in;
        // Copied out rather than read through a cast pointer, so name need not be aligned for the
        // structure.
        std::memcpy(&in, name, sizeof in);
        return PeerAddress::IPv4(in.sin_addr.s_addr, ntohs(in.sin_port));
    }
    if (name->sa_family == AF_INET6 && namelen >= static_cast<int>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in;
        std::memcpy(&in, name, sizeof in);
        std::array<std::uint8_t, 16> bytes{};
        std::copy_n(in.sin6_addr.u.Byte, 16, bytes.begin());
        return PeerAddress::IPv6(bytes, in.sin6_scope_id, ntohs(in.sin6_port));
    }
    return std::nullopt;
}

// Fills out for either family, as it is large enough for both, and returns the length of the part
// that counts, which is the smaller sockaddr_in for an IPv4 peer.
int SocketAddressOf(const PeerAddress& peer, sockaddr_in6& out)
{
    // Clears the bytes that neither branch sets, including those behind a shorter IPv4 address.
    out = {};
    if (!peer.IsIPv6()) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(peer.Port);
        // The address is already in network order and is stored as it is; only the port is
        // swapped.
        in.sin_addr.s_addr = peer.IPv4NetworkOrder();
        std::memcpy(&out, &in, sizeof in);
        return static_cast<int>(sizeof in);
    }
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(peer.Port);
    std::copy_n(peer.Bytes.begin(), 16, out.sin6_addr.u.Byte);
    out.sin6_scope_id = peer.Zone;
    return static_cast<int>(sizeof out);
}

u_short htons(u_short hostshort)
{
    // The shifts work on a promoted int, and the cast drops what lies above 16 bits: 0x1388 (5000)
    // gives 0x138813, cut to 0x8813.
    if constexpr (std::endian::native == std::endian::big)
        return hostshort;
    else
        return static_cast<u_short>((hostshort >> 8) | (hostshort << 8));
}

// Swapping two bytes undoes itself, so the same function serves both directions.
u_short ntohs(u_short netshort) { return htons(netshort); }

u_long htonl(u_long hostlong)
{
    // Reverses the four bytes, the masks keeping one byte from each middle shift: 0x0A000007
    // becomes 0x0700000A.
    if constexpr (std::endian::native == std::endian::big)
        return hostlong;
    else
        return (hostlong >> 24) | ((hostlong >> 8) & 0xFF00) | ((hostlong << 8) & 0xFF0000)
               | (hostlong << 24);
}

u_long ntohl(u_long netlong) { return htonl(netlong); }

} // namespace Winsock
