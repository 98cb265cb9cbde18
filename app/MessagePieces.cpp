/*
 * Chooses where a message may be cut, stepping back from the limit to a character's start.
 */
#include "app/MessagePieces.h"

#include <algorithm>

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

std::size_t pieceLength(const std::string& text, std::size_t offset, std::size_t limit)
{
    std::size_t length = std::min(limit, text.size() - offset);
    if (offset + length < text.size()) {
        // With limit 4, "abc€" has a continuation byte at 4 and a lead byte at 3: length 3.
        while (length > 0 && isContinuationByte(text[offset + length]))
            --length;
        // Not UTF-8 after all: a cut anywhere beats sending nothing.
        if (length == 0)
            length = std::min(limit, text.size() - offset);
    }
    return length;
}
