#pragma once

// The memo's bounds and the size of one insert, and the effective bounds that a memo's settings
// give. Free of Qt and of the memo itself, so that both the memo (TMemo.h, which offers these
// constants to its callers under its own name) and its widget (TMemoWidget_p.h) stand on it.

#include <algorithm>

namespace MemoBounds {

// The memo's bound: at most this many characters (UTF-16 code units, line breaks included) and
// lines. A full box takes some 10 MiB, and one insert into it, with the removal of its oldest
// lines, a few milliseconds.
constexpr int kMaxTextLength = 512 * 1024;
constexpr int kMaxLineCount = 50 * 1000;
// The most one insert puts in (one line at least, however long).
constexpr int kFlushLineCount = 512;
constexpr int kFlushTextLength = 16 * 1024;

// The bounds a memo keeps to.
struct Bounds {
    int lines = kMaxLineCount;
    // Never below 2: one character and its line break.
    int length = kMaxTextLength;
};

// The bounds for the settings TMemo::MaxLines and TMemo::MaxLength: 0, or anything outside
// 1..kMaxLineCount (1..kMaxTextLength), means the largest. Fails never.
constexpr Bounds effective(int maxLines, int maxLength)
{
    return {maxLines > 0 && maxLines < kMaxLineCount ? maxLines : kMaxLineCount,
            std::max(maxLength > 0 && maxLength < kMaxTextLength ? maxLength : kMaxTextLength, 2)};
}

} // namespace MemoBounds
