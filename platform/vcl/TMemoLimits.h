#pragma once

// The lowest layer of the memo's widget (TMemoWidget.h): the bounds it keeps to, what its document
// holds against them, and the oldest lines leaving. Private to the class library (it includes Qt).
// Main thread only; no call fails.

#include "platform/vcl/MemoBounds.h"

#include <QPlainTextEdit>
#include <QString>

class TMemoLimits : public QPlainTextEdit {
protected:
    explicit TMemoLimits(QWidget* parent)
        : QPlainTextEdit(parent)
    {
    }

    // The start of text, at most room characters, never half of a surrogate pair.
    static QString cutToFit(QString text, qsizetype room);

    // The bounds to keep to from now on; trimToLimits applies them to the document.
    void setLimits(MemoBounds::Bounds bounds) { FBounds = bounds; }
    int lineLimit() const { return FBounds.lines; }
    qsizetype textLimit() const { return FBounds.length; }

    // Lines end with a line break; the empty block after the last one is no line.
    int documentLines() const;
    qsizetype documentLength() const;
    qsizetype lineRoom() const;
    void trimToLimits();

private:
    MemoBounds::Bounds FBounds;
};
