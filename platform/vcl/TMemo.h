#pragma once

#include "platform/vcl/TComponent.h"

#include <cstddef>
#include <string>

class QPlainTextEdit;
class TMemo;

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
class TMemo : public TComponent {
public:
    // The largest text the memo holds, in characters; what does not fit is dropped.
    static constexpr std::size_t MaxTextLength = 16 * 1024 * 1024;

    explicit TMemo(TComponent* owner);
    ~TMemo() override;

    std::string_view ClassName() const override { return "TMemo"; }
    static std::string_view StaticClassName() { return "TMemo"; }

    TMemoLines* Lines() { return &FLines; }

    QPlainTextEdit* Widget() const { return FWidget; }

    const TPublishedTable& Published() const override;

private:
    friend class TMemoLines;

    TMemoLines FLines{*this};
    QPlainTextEdit* FWidget = nullptr;
};
