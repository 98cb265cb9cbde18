#pragma once

#include "platform/vcl/TWinControl.h"

#include <cstddef>
#include <string>

class QPlainTextEdit;
class TMemo;

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// The memo's lines.
class TMemoLines {
public:
    explicit TMemoLines(TMemo& memo)
        : FMemo(memo)
    {
    }

    // Adds text as the new last line, on a line of its own after whatever the memo holds; the
    // caret moves to its end, which is scrolled into view. A line break inside text (CR LF, CR or
    // LF) makes several lines; an empty text adds an empty line.
    void Add(const std::string& text);
    int Count() const;
    std::string Strings(int index) const;
    // All lines joined by line breaks.
    std::string Text() const;
    void Clear();

private:
    TMemo& FMemo;
};

// A multi-line edit, the conversation box. Lines added during one turn of the event loop are
// inserted as one edit, before the loop waits again and before anything reads or edits the memo.
class TMemo : public TWinControl {
public:
    // The largest text the memo holds, in characters, and the most lines; what does not fit is
    // dropped. Together they keep a full box near 300 MiB: a line costs about 140 bytes of its
    // own and a character about 2.5.
    static constexpr std::size_t MaxTextLength = 16 * 1024 * 1024;
    static constexpr int MaxLineCount = 1000 * 1000;

    explicit TMemo(TComponent* owner);

    DECLARE_CLASS_NAME(TMemo)

    TMemoLines* Lines() { return &FLines; }

    // The largest text, in characters, that typing, pasting and Lines()->Add may make;
    // 0 (or more than MaxTextLength) means MaxTextLength.
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int value) { FMaxLength = value; }

    // The most lines that Lines()->Add may make; 0 (or more than MaxLineCount) means MaxLineCount.
    int MaxLines() const { return FMaxLines; }
    void SetMaxLines(int value) { FMaxLines = value; }

    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool value);
    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle value);

    QPlainTextEdit* Widget() const;

    const TPublishedTable& Published() const override;

private:
    friend class TMemoLines;

    TMemoLines FLines{*this};
    int FMaxLength = 0;
    int FMaxLines = 0;
    bool FWordWrap = true;
    TScrollStyle FScrollBars = ssNone;
};
