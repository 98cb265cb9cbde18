#pragma once

// Text to and from the code pages of peers whose systems do not speak UTF-8. Code pages go by the
// C library's names (CP1252, SHIFT_JIS). Text here is UTF-8 bytes, as everywhere in the program.
// Any thread: the calls share nothing; none raises.

#include <cstddef>
#include <optional>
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

// The longest code-page name taken.
inline constexpr std::size_t kMaxCodePageName = 40;

// Why codePage cannot be the fallback code page, or nothing when it can. It must be a plain name
// (letters, digits, "-", "_", ".", ":", at most kMaxCodePageName characters: no "//TRANSLIT"),
// converted both ways by the C library, and stateless with ASCII kept as ASCII: each byte below
// 0x80 reads as that character alone and is written as that byte alone, and after any
// character the encoder has nothing more to write. Text in a code page that keeps state (the
// ISO-2022 family, UTF-7, UTF-16 and UTF-32, encoders that hold a character back) cannot be cut
// into datagrams that each read on their own, nor told from UTF-8 when it is 7-bit. The check
// converts every character of the Basic Multilingual Plane once: a few milliseconds.
std::optional<std::string> CodePageProblem(const std::string& codePage);

// The name the program uses for codePage: SHIFT_JIS, SHIFT-JIS and SJIS (any case) are CP932,
// the Shift_JIS that Windows peers write (the C library's SHIFT_JIS reads "\" and "~" as yen and
// overline); any other name as it is.
std::string CanonicalCodePage(const std::string& codePage);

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
