/*
 * Builds and copies byte strings for the class library. Format walks its pattern once, taking
 * arguments from left to right, and shares its number conversion with IntToStr; a pattern that
 * does not fit its arguments ends in EConvertError. The buffer copies work on raw memory and rely
 * on the caller for the room.
 */
#include "platform/vcl/components/SysUtils.h"

#include "platform/vcl/components/Exception.h"

#include <charconv>
#include <cstring>

namespace {

[[noreturn]] void raiseFormatError(std::string_view format)
{
    throw EConvertError("Format '" + std::string(format)
                        + "' invalid or incompatible with argument");
}

void appendInteger(std::string& out, std::int64_t value, int base, bool asUnsigned)
{
    // The longest decimal result, the lowest signed 64-bit value, takes 20 characters, so to_chars
    // always has room. It writes no terminating zero, hence the append up to result.ptr.
    char digits[24];
    std::to_chars_result result;
    if (asUnsigned)
        result =
            std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(value), base);
    else
        result = std::to_chars(digits, digits + sizeof digits, value, base);
    out.append(digits, result.ptr);
}

} // namespace

std::string Format(std::string_view format, std::initializer_list<TFormatArg> args)
{
    std::string out;
    out.reserve(format.size() + 16);
    auto arg = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A lone % at the end of the format has no directive, so "100%" raises; "100%%" gives
        // "100%".
        if (++i == format.size())
            raiseFormatError(format);
        const char directive = format[i];
        if (directive == '%') {
            out += '%';
            continue;
        }
        if (arg == args.end())
            raiseFormatError(format);
        switch (directive) {
        case 'd':
        case 'u':
        case 'x':
            if (!std::holds_alternative<std::int64_t>(*arg))
                raiseFormatError(format);
            // Both u and x read the value as unsigned 64-bit: -1 with %x gives sixteen f digits,
            // while %d gives "-1".
            appendInteger(out, std::get<std::int64_t>(*arg), directive == 'x' ? 16 : 10,
                          directive != 'd');
            break;
        case 's':
            if (!std::holds_alternative<std::string_view>(*arg))
                raiseFormatError(format);
            out += std::get<std::string_view>(*arg);
            break;
        default:
            raiseFormatError(format);
        }
        // Reached only after a directive that used its argument; %% leaves the position alone.
        // Arguments left over at the end are ignored.
        ++arg;
    }
    return out;
}

std::string IntToStr(std::int64_t value)
{
    std::string out;
    appendInteger(out, value, 10, false);
    return out;
}

char* StrPCopy(char* dest, std::string_view source)
{
    std::memcpy(dest, source.data(), source.size());
    dest[source.size()] = '\0';
    return dest;
}

char* StrPLCopy(char* dest, std::string_view source, std::size_t maxLen)
{
    // maxLen does not count the terminating zero, so dest needs up to maxLen + 1 bytes.
    return StrPCopy(dest, source.substr(0, maxLen));
}

std::string StrPas(const char* buffer, std::size_t size)
{
    const void* zero = std::memchr(buffer, 0, size);
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer) : size;
    return std::string(buffer, length);
}

void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2
        // 82 AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
