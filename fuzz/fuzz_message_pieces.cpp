// Cuts arbitrary text into datagram pieces with the send handler's own cutting function, walked
// the way the handler walks it, and checks the pieces against what the wire needs:
//
//  - every byte is sent once and in order: the pieces join back to exactly the text;
//  - no piece is empty (but the one of an empty message) or longer than one datagram's worth;
//  - for UTF-8 text (all that an edit field holds) no cut falls inside a character, so every
//    piece is UTF-8 on its own, and no piece is cut shorter than it had to be;
//  - for any other bytes a cut may fall before a continuation byte only where the whole piece
//    after its first byte is continuation bytes: there was no character boundary to cut at, and
//    the piece is then a full datagram's worth. Anywhere else the rules above hold as for UTF-8.
//
// Inputs whose first byte is odd are read as a list of code points and encoded as UTF-8 first,
// so that well-formed text, which random bytes seldom are, gets its share of the run.

#include "app/MessagePieces.h"
#include "app/Unit1.h"
#include "platform/vcl/components/SysUtils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t kLimit = TForm1::MessageBufferSize;

[[noreturn]] void fail(const std::string& what, const std::string& text, std::size_t offset)
{
    std::fprintf(stderr, "fuzz_message_pieces: %s (text of %zu bytes, piece at offset %zu)\n",
                 what.c_str(), text.size(), offset);
    std::fflush(stderr);
    std::abort();
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Strict UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF).
bool isUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t lowest = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F, lowest = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F, lowest = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07, lowest = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (!isContinuation(next))
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Three bytes a code point; a high byte below 0x11 keeps every plane in reach, and a small one
// keeps most characters short, so pieces meet characters of every length.
std::string utf8FromCodePoints(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        char32_t code =
            (char32_t(data[i] % 0x11) << 16) | (char32_t(data[i + 1]) << 8) | data[i + 2];
        if (code >= 0xD800 && code <= 0xDFFF)
            code -= 0x800;
        AppendUtf8(text, code);
    }
    return text;
}

// Whether the bytes after the piece's first, up to a full piece's worth, are all continuation
// bytes: then the piece could end nowhere but inside a character.
bool noBoundaryWithinReach(const std::string& text, std::size_t offset)
{
    for (std::size_t i = offset + 1; i <= offset + kLimit && i < text.size(); ++i) {
        if (!isContinuation(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

void checkPieces(const std::string& text)
{
    const bool utf8 = isUtf8(text);
    std::string joined;
    std::size_t offset = 0;
    // As the handler does: one piece even for an empty message, which the endpoint refuses.
    do {
        const std::size_t length = pieceLength(text, offset, kLimit);
        const std::size_t rest = text.size() - offset;
        if (length > kLimit)
            fail("a piece of " + std::to_string(length) + " bytes", text, offset);
        if (length > rest)
            fail("a piece reaches past the end of the text", text, offset);
        if (length == 0 && !text.empty())
            fail("an empty piece of a non-empty text", text, offset);
        const std::size_t cut = offset + length;
        const bool last = cut == text.size();
        if (!last) {
            const bool insideCharacter = isContinuation(static_cast<unsigned char>(text[cut]));
            if (insideCharacter && utf8)
                fail("a cut inside a character of UTF-8 text", text, offset);
            if (insideCharacter && !(length == kLimit && noBoundaryWithinReach(text, offset)))
                fail("a cut inside a character where a boundary was within reach", text, offset);
            // Short only for want of a boundary further on.
            for (std::size_t later = cut + 1; later <= offset + kLimit && later < text.size();
                 ++later) {
                if (!isContinuation(static_cast<unsigned char>(text[later])))
                    fail("a piece of " + std::to_string(length) + " bytes where "
                             + std::to_string(later - offset) + " would have fitted",
                         text, offset);
            }
        }
        const std::string piece = text.substr(offset, length);
        if (utf8 && !isUtf8(piece))
            fail("a piece of UTF-8 text that is not UTF-8 on its own", text, offset);
        joined += piece;
        offset = cut;
    } while (offset < text.size());
    if (joined != text)
        fail("the pieces do not join back to the text", text, offset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0 && data[0] % 2 == 1)
        checkPieces(utf8FromCodePoints(data + 1, size - 1));
    else
        checkPieces(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
