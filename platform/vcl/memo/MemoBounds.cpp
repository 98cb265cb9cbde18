// The memo's document against its bounds: what it holds, what typing may add, and the oldest
// lines leaving when the memo is past its bound.

#include "platform/vcl/memo/MemoBounds_p.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace MemoBounds {

QString cutToFit(QString text, qsizetype room)
{
    if (text.size() <= room)
        return text;
    qsizetype cut = std::max<qsizetype>(room, 0);
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    text.truncate(cut);
    return text;
}

int documentLines(const QTextDocument& document)
{
    const int blocks = document.blockCount();
    return document.lastBlock().length() > 1 ? blocks : blocks - 1;
}

// The document counts one more for its final block's end; line breaks count.
qsizetype documentLength(const QTextDocument& document) { return document.characterCount() - 1; }

// What stays of the lines the selection starts and ends in counts against the room.
qsizetype lineRoom(const QTextDocument& document, const QTextCursor& caret, Bounds bounds)
{
    const QTextBlock first = document.findBlock(caret.selectionStart());
    const QTextBlock last = document.findBlock(caret.selectionEnd());
    const qsizetype kept = (caret.selectionStart() - first.position())
                           + (last.position() + last.length() - 1 - caret.selectionEnd());
    return std::max<qsizetype>(bounds.length - 1 - kept, 0);
}

void trimToBounds(QTextDocument& document, Bounds bounds)
{
    qsizetype length = documentLength(document);
    int lines = documentLines(document);
    if (lines <= bounds.lines && length <= bounds.length)
        return;
    int end = 0;
    for (QTextBlock block = document.begin();
         block.isValid() && lines > 1 && (lines > bounds.lines || length > bounds.length);
         block = block.next()) {
        length -= block.length();
        --lines;
        end = block.position() + block.length();
    }
    if (end > 0) {
        // Placed outside an edit, a cursor works out its column, which lays out the line it
        // lands on: here the new top line, likely never shown and costly for some scripts.
        QTextCursor oldest(&document);
        oldest.beginEditBlock();
        oldest.setPosition(end, QTextCursor::KeepAnchor);
        oldest.removeSelectedText();
        oldest.endEditBlock();
    }
    if (length > bounds.length) {
        // Only the newest line is left, longer than a bound lowered meanwhile: its end goes.
        const QTextBlock last = document.begin();
        const qsizetype keep = cutToFit(last.text(), bounds.length - 1).size();
        QTextCursor tail(&document);
        tail.setPosition(last.position() + static_cast<int>(keep));
        tail.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        tail.removeSelectedText();
    }
}

} // namespace MemoBounds
