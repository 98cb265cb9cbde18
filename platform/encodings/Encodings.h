#pragma once

// Text to and from the code pages of peers whose systems do not speak UTF-8. Code pages go by the
// C library's names (CP1252, SHIFT_JIS). Text here is UTF-8 bytes, as everywhere in the program.
// Any thread: the calls share nothing; none raises.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Encodings {

// The code page that received text which is not UTF-8 is read in, unless the user chose another.
inline constexpr const char* kDefaultCodePage = "CP1252";

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsUtf8(std::string_view text);

// Whether the C library converts between codePage and UTF-8 both ways.
bool IsKnownCodePage(const std::string& codePage);

// Received bytes as UTF-8: well-formed UTF-8 as it is, anything else decoded whole from codePage.
// A byte that the code page does not define, and a character cut off at the end, become U+FFFD.
// With a code page the C library does not know, every byte that is not ASCII becomes U+FFFD.
std::string DecodeReceived(std::string bytes, const std::string& codePage);

// One datagram's worth of a message converted to a code page.
struct Piece {
    std::size_t TextLength = 0; // how many bytes of the UTF-8 text it carries
    std::string Bytes;          // those bytes in the code page
};

// text (UTF-8) converted to codePage and cut into pieces of at most limit bytes, each as long as
// it can be, never inside a character of the code page. A character the code page lacks, and a
// byte that is not UTF-8, become '?', and so does one longer than limit in the code page, so no
// piece is ever longer than limit (at least 1). An empty text gives no piece; so does a code page
// the C library does not know (check IsKnownCodePage first).
std::vector<Piece> EncodeInPieces(std::string_view text, const std::string& codePage,
                                  std::size_t limit);

} // namespace Encodings
