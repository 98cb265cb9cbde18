// Writes arbitrary text as a record of the conversation's log and checks what a reader of the log
// relies on:
//
//  - the record is one line: it ends with its only line break, and holds no other control
//    character, no bidirectional or zero-width mark, no line or paragraph separator;
//  - it is UTF-8 throughout, whatever bytes the text held;
//  - nothing is lost: undoing the escapes gives back exactly the text.

#include "app/ConversationLog.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Aborting is what makes the fuzzer stop and keep the input. Being noreturn, it lets callers use a
// checked value right after the check.
[[noreturn]] void fail(const std::string& what, const std::string& record)
{
    std::fprintf(stderr, "fuzz_log_record: %s in a record of %zu bytes\n", what.c_str(),
                 record.size());
    std::abort();
}

// Encodes c without checking its range. For example 0x202E takes the three-byte branch and gives
// E2 80 AE.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code points of text, which must be UTF-8; fails the run otherwise.
std::u32string decodeStrict(std::string_view text, const std::string& record)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // 0 marks a byte that cannot lead: a continuation byte, C0 and C1, which could only begin
        // overlong forms, and F5 upwards, which would pass U+10FFFF.
        const std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                            : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        // The length test also keeps the loop below from reading past the end when a sequence is
        // cut short.
        if (n == 0 || i + n > text.size())
            fail("a byte that is not UTF-8", record);
        // The mask drops the lead byte's length bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
        for (std::size_t k = 1; k < n; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80)
                fail("a byte that is not UTF-8", record);
            c = (c << 6) | (cont & 0x3F);
        }
        // The lead byte alone does not rule out every bad form: E0 80 80 passes the tests above
        // but decodes to 0, below the 0x800 that three bytes must reach.
        const char32_t least = n == 1 ? 0 : n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            fail("a character that is not UTF-8", record);
        out += c;
        i += n;
    }
    return out;
}

// Lower-case digits give -1, so a record that wrote its escapes with them fails the run.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The escapes undone, as a reader of the log would.
std::string unescaped(std::string_view text, const std::string& record)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the letter after the backslash; the loop's own increment then passes it.
        if (++i >= text.size())
            fail("a lone backslash at the end", record);
        switch (text[i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            if (i + 2 >= text.size())
                fail("a cut \\x escape", record);
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                fail("a \\x escape without two hex digits", record);
            // Gives back one raw byte, not a code point: \xE9 becomes the single byte E9 (14 * 16
            // + 9 = 233). Bytes that were not UTF-8 can only come back this way.
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        case 'u': {
            // Once text[i + 1] is known to be the opening brace, close is at least i + 2, so the
            // digit loop stays between the braces.
            const std::size_t close = text.find('}', i);
            if (i + 1 >= text.size() || text[i + 1] != '{' || close == std::string_view::npos)
                fail("a \\u escape without braces", record);
            char32_t c = 0;
            for (std::size_t k = i + 2; k < close; ++k) {
                const int digit = hexValue(text[k]);
                if (digit < 0)
                    fail("a \\u escape with a non-hex digit", record);
                c = c * 16 + static_cast<char32_t>(digit);
            }
            appendUtf8(out, c);
            // Left on the closing brace, which the loop's increment skips.
            i = close;
            break;
        }
        default:
            fail("an unknown escape", record);
        }
    }
    return out;
}

// Line breaks and tabs count too, so they must appear in the body as escapes.
bool invisible(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x180E
           || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E)
           || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // One fixed time serves both the record and the expected head, so the two timestamps can be
    // compared exactly.
    const ConversationLog::TTime at{};
    const std::string record = ConversationLog::ReceivedRecord(at, "10.0.0.7:5000", text);
    const std::string head = ConversationLog::LocalTimestamp(at) + " < 10.0.0.7:5000 ";
    // The size comes first: it makes back() valid and keeps the subtraction below from wrapping.
    // Empty text still needs the head and a line break.
    if (record.size() < head.size() + 1 || record.compare(0, head.size(), head) != 0
        || record.back() != '\n')
        fail("a record without its time, sender or line break", record);
    // The closing line break is left out, so any break found in the body is a second one.
    const std::string_view body(record.data() + head.size(), record.size() - head.size() - 1);
    for (const char32_t c : decodeStrict(body, record)) {
        if (invisible(c))
            fail("a control character or an invisible mark left as it is", record);
    }
    // Compares whole byte strings, so zero bytes and malformed sequences in the input must survive
    // as well.
    if (unescaped(body, record) != text)
        fail("text that the escapes do not give back", record);
    return 0;
}
