// Address text and byte order: inet_addr, htons, ntohs, htonl, ntohl.

#include "platform/winsock/Winsock.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace Winsock {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int digitValue(char c, int base)
{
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
        if (!isDigit(*p))
            return INADDR_NONE;
        int base = 10;
        if (*p == '0') {
            ++p;
            base = 8;
            if (*p == 'x' || *p == 'X') {
                ++p;
                base = 16;
                if (digitValue(*p, base) < 0)
                    return INADDR_NONE;
            }
        }
        std::uint64_t value = 0;
        for (int digit = digitValue(*p, base); digit >= 0; digit = digitValue(*++p, base)) {
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
            if (value > 0xFFFFFFFF)
                return INADDR_NONE;
        }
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
    static constexpr std::uint32_t limits[4][4] = {
        {0xFFFFFFFF}, {0xFF, 0xFFFFFF}, {0xFF, 0xFF, 0xFFFF}, {0xFF, 0xFF, 0xFF, 0xFF}};
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (parts[i] > limits[count - 1][i])
            return INADDR_NONE;
        const int shift = i + 1 == count ? 0 : 8 * static_cast<int>(3 - i);
        address |= parts[i] << shift;
    }
    return htonl(address);
}

u_short htons(u_short hostshort)
{
    if constexpr (std::endian::native == std::endian::big)
        return hostshort;
    else
        return static_cast<u_short>((hostshort >> 8) | (hostshort << 8));
}

u_short ntohs(u_short netshort) { return htons(netshort); }

u_long htonl(u_long hostlong)
{
    if constexpr (std::endian::native == std::endian::big)
        return hostlong;
    else
        return (hostlong >> 24) | ((hostlong >> 8) & 0xFF00) | ((hostlong << 8) & 0xFF0000)
               | (hostlong << 24);
}

u_long ntohl(u_long netlong) { return htonl(netlong); }

} // namespace Winsock
