#pragma once

#include "platform/vcl/memo/MemoBounds.h"
#include "platform/vcl/controls/TMenuCommand.h"
#include "platform/vcl/controls/TScrollStyle.h"
#include "platform/vcl/controls/TWinControl.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

class QPlainTextEdit;
class TMemo;

// Who sent a received line, and when it came.
struct TLineSender {
    std::string Address; // as AddressText writes it: IPv4 dotted, IPv6 short with its zone
    int Port = 0;
    std::chrono::system_clock::time_point ReceivedAt;
};

// The memo's lines. All calls are for the main thread only; none fails.
class TMemoLines {
public:
    explicit TMemoLines(TMemo& memo)
        : FMemo(memo)
    {
    }

    // Adds text as the new last line, on a line of its own after whatever the memo holds; the
    // caret moves to its end, which is scrolled into view. A line break inside text (CR LF, CR or
    // LF) makes several lines; an empty text adds an empty line. A line longer than the memo
    // holds keeps its start, never cut inside a character. The line shows within a frame, or at
    // once for whatever reads the memo; when the memo is full the oldest lines leave.
    void Add(const std::string& text);
    // Adds text as above; each of its lines remembers sender, which its tooltip shows and its
    // context menu offers to reply to. The text shows exactly as it is, and what a line
    // remembers leaves with the line.
    void Add(const std::string& text, const TLineSender& sender);
    // These first put in every line added so far, in order.
    int Count() const;
    std::string Strings(int index) const;
    // The sender of a line added with one (an address that is no IPv4 or IPv6 address text kept
    // as 0.0.0.0, the time to the millisecond); none for any other line.
    std::optional<TLineSender> Sender(int index) const;
    // All lines joined by line breaks.
    std::string Text() const;
    void Clear();

private:
    TMemo& FMemo;
};

// A multi-line edit, the conversation box. It keeps the newest lines: when an addition or the
// user's typing takes it past its bound in lines or in characters, whole lines leave from the
// top, the newest line always stays. Added lines are collected and put in by the event loop, at
// most kFlushLineCount lines and kFlushTextLength characters per insert, and no more lines than
// the last insert's cost says fit a few milliseconds, so that the loop turns between inserts
// whatever arrives; whatever reads or edits the memo first gets every line.
// Main thread only.
class TMemo : public TWinControl {
public:
    // The memo's bound in characters and lines, and the most one insert puts in (MemoBounds.h).
    static constexpr int kMaxTextLength = MemoBounds::kMaxTextLength;
    static constexpr int kMaxLineCount = MemoBounds::kMaxLineCount;
    static constexpr int kFlushLineCount = MemoBounds::kFlushLineCount;
    static constexpr int kFlushTextLength = MemoBounds::kFlushTextLength;

    explicit TMemo(TComponent* owner);

    DECLARE_CLASS_NAME(TMemo)

    TMemoLines* Lines() { return &FLines; }

    // The bound in characters; 0 (or anything outside 1..kMaxTextLength) means kMaxTextLength.
    // Lowering it makes the oldest lines leave at once.
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int value);

    // The bound in lines; 0 (or anything outside 1..kMaxLineCount) means kMaxLineCount.
    int MaxLines() const { return FMaxLines; }
    void SetMaxLines(int value);

    // Adds command to the memo's context menu, after those added before in its place (above or
    // below the standard entries), and its key to the memo's window. Main thread; cannot fail.
    void AddMenuCommand(TMenuCommand command);
    // The sender of the line the context menu last opened on (with the mouse, the line under it;
    // with the menu key, the caret's), from its opening until it opens again, so for the menu's
    // commands while it is asked and once chosen; none when that line was added without one.
    // Main thread.
    std::optional<TLineSender> MenuLineSender() const;

    // Whether a narrow column at the left shows, beside the first row of each line added with a
    // sender, when it came ("14:03", and the date when it was not today). Off by default; the
    // text, its selection and what is copied or read never include it. Main thread.
    bool ShowTimes() const;
    void SetShowTimes(bool value);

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
