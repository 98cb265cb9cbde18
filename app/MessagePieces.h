#pragma once

#include <cstddef>
#include <string>

// How the send handler cuts a message into datagrams: each piece is as long as it can be, at most
// limit bytes, and never ends inside a UTF-8 multibyte character. Bytes that are not UTF-8 are
// still all sent: when the limit's worth of bytes after offset are all continuation bytes, there
// is no character boundary to cut at, and the piece is limit bytes long.
//
// Returns the length of the piece that starts at offset (offset <= text.size()); 0 only when
// nothing is left or limit is 0. Any thread; raises nothing.
std::size_t pieceLength(const std::string& text, std::size_t offset, std::size_t limit);
