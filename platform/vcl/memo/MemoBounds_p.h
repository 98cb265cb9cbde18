#pragma once

// The memo's document against its bounds (MemoBounds.h): what it holds, what typing may add, and
// the oldest lines leaving. Private to the class library (it includes Qt). Main thread only; no
// call fails.

#include "platform/vcl/memo/MemoBounds.h"

#include <QString>

class QTextCursor;
class QTextDocument;

namespace MemoBounds {

// The start of text, at most room characters, never half of a surrogate pair.
QString cutToFit(QString text, qsizetype room);

// Lines end with a line break; the empty block after the last one is no line.
int documentLines(const QTextDocument& document);
// Characters, line breaks included.
qsizetype documentLength(const QTextDocument& document);
// What typing or pasting at caret may add before the caret's line is longer than bounds allow.
qsizetype lineRoom(const QTextDocument& document, const QTextCursor& caret, Bounds bounds);
// Whole lines leave from the top until document is within bounds; the last line stays, cut to
// fit when it alone is longer.
void trimToBounds(QTextDocument& document, Bounds bounds);

} // namespace MemoBounds
