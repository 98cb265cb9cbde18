// The memo's bounds: what its document holds, what typing may add, and the oldest lines leaving
// when the memo is past its bound.

#include "platform/vcl/TMemoLimits.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

QString TMemoLimits::cutToFit(QString text, qsizetype room)
{
    if (text.size() <= room)
        return text;
    qsizetype cut = std::max<qsizetype>(room, 0);
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    text.truncate(cut);
    return text;
}

int TMemoLimits::documentLines() const
{
    const int blocks = document()->blockCount();
    return document()->lastBlock().length() > 1 ? blocks : blocks - 1;
}

// The document counts one more for its final block's end; line breaks count.
qsizetype TMemoLimits::documentLength() const { return document()->characterCount() - 1; }

// What typing or pasting at the caret may add before the caret's line is longer than the
// memo holds: what stays of the lines the selection starts and ends in counts against it.
qsizetype TMemoLimits::lineRoom() const
{
    const QTextCursor caret = textCursor();
    const QTextBlock first = document()->findBlock(caret.selectionStart());
    const QTextBlock last = document()->findBlock(caret.selectionEnd());
    const qsizetype kept = (caret.selectionStart() - first.position())
                           + (last.position() + last.length() - 1 - caret.selectionEnd());
    return std::max<qsizetype>(textLimit() - 1 - kept, 0);
}

// Whole lines leave from the top until the memo is within its bound; the last line stays.
void TMemoLimits::trimToLimits()
{
    qsizetype length = documentLength();
    int lines = documentLines();
    const int lineBound = lineLimit();
    const qsizetype lengthBound = textLimit();
    if (lines <= lineBound && length <= lengthBound)
        return;
    int end = 0;
    for (QTextBlock block = document()->begin();
         block.isValid() && lines > 1 && (lines > lineBound || length > lengthBound);
         block = block.next()) {
        length -= block.length();
        --lines;
        end = block.position() + block.length();
    }
    if (end > 0) {
        // Placed outside an edit, a cursor works out its column, which lays out the line it
        // lands on: here the new top line, likely never shown and costly for some scripts.
        QTextCursor oldest(document());
        oldest.beginEditBlock();
        oldest.setPosition(end, QTextCursor::KeepAnchor);
        oldest.removeSelectedText();
        oldest.endEditBlock();
    }
    if (length > lengthBound) {
        // Only the newest line is left, longer than a bound lowered meanwhile: its end goes.
        const QTextBlock last = document()->begin();
        const qsizetype keep = cutToFit(last.text(), lengthBound - 1).size();
        QTextCursor tail(document());
        tail.setPosition(last.position() + static_cast<int>(keep));
        tail.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        tail.removeSelectedText();
    }
}
