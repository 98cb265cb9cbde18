// The memo's queue of added lines: added lines wait here and go into the document one bounded
// insert per turn of the event loop, or all at once when something reads or edits the memo.

#include "platform/vcl/memo/TMemoLineQueue_p.h"

#include "platform/vcl/memo/MemoBounds_p.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Lines that arrive one by one are inserted at most once per frame of the screen, and never more
// often than this many times a second, whatever the screen shows: text gains nothing from more.
constexpr qreal kMostFramesPerSecond = 60;
// Lines that keep coming go in once per this many frames (each insert is one paint: most of what a
// slow stream costs).
constexpr qint64 kFramesPerInsert = 4;
// What one insert by the loop aims to take. The shown lines are laid out as they go in, and text
// of many scripts can take milliseconds a line, so the next insert takes as many lines as fit.
constexpr qint64 kInsertBudgetNs = 8'000'000;

// The writing systems of line's characters, ASCII's left out (the memo shows it from the start).
std::bitset<QChar::ScriptCount> scriptsIn(const QString& line)
{
    std::bitset<QChar::ScriptCount> scripts;
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = line.at(i);
        if (c.unicode() < 0x80)
            continue;
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < size && line.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, line.at(++i));
        scripts.set(QChar::script(code));
    }
    return scripts;
}

// One frame of the screen that edit shows on, in milliseconds.
qint64 frameMilliseconds(const QWidget& edit)
{
    const QScreen* screen = edit.screen();
    // A screen whose rate Qt does not know reports 0 or less; such a screen gets the most.
    const qreal rate = screen && screen->refreshRate() > 0
                           ? std::min(screen->refreshRate(), kMostFramesPerSecond)
                           : kMostFramesPerSecond;
    return static_cast<qint64>(std::ceil(1000 / rate));
}

} // namespace

TMemoLineQueue::TMemoLineQueue(QPlainTextEdit& edit, const MemoBounds::Bounds& bounds)
    : FEdit(edit)
    , FBounds(bounds)
{
    FInsertTimer.setSingleShot(true);
    FPaintTimer.setSingleShot(true);
    QObject::connect(&FPaintTimer, &QTimer::timeout, &FPaintTimer, [this] { paintAgain(); });
    FSincePaint.start();
    QObject::connect(&FInsertTimer, &QTimer::timeout, &FInsertTimer, [this] { insertNext(); });
    FSinceInsert.start();
}

void TMemoLineQueue::add(const std::string& added, const std::optional<TMemoLineOrigin>& origin)
{
    QString text = QString::fromStdString(added);
    if (added.find('\r') != std::string::npos) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    // The document takes these for the end of a line or a frame: a line holding one would
    // show as two. A paragraph separator stays a visible break inside the line.
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
        else if (c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1)
            c = QChar::ReplacementCharacter;
    }
    // Each line with its break must fit the memo on its own.
    const qsizetype longest = FBounds.length - 1;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        QString line = text.mid(start, end < 0 ? -1 : end - start);
        if (line.size() > longest)
            line = MemoBounds::cutToFit(std::move(line), longest);
        FPendingLength += line.size() + 1;
        FPending.push_back({std::move(line), origin});
        if (end < 0)
            break;
        start = end + 1;
    }
    dropPendingBeyondBounds();
    // One line after a quiet spell goes in on the next turn of the loop. Lines that keep coming
    // gather until four frames have passed since the last insert: a stream is shown 15 times a
    // second, a quarter of what it would cost to lay out and paint each frame, and still scrolls
    // faster than anyone reads. Nothing goes in while nobody can see the memo: shown again, it
    // takes them all at once (shown).
    if (!seen()) {
        FOutOfSight = true;
    } else if (!FInsertTimer.isActive()) {
        const qint64 gather = kFramesPerInsert * frameMilliseconds(FEdit);
        FInsertTimer.start(
            static_cast<int>(std::clamp<qint64>(gather - FSinceInsert.elapsed(), 0, gather)));
    }
}

bool TMemoLineQueue::seen() const { return FEdit.isVisible() && !FEdit.window()->isMinimized(); }

void TMemoLineQueue::shown()
{
    if (FOutOfSight && seen()) {
        FOutOfSight = false;
        flush();
    }
}

// A paint comes on a later turn of the loop than the insert that asked for it, later still on a
// slow machine: the frame to wait before the next is counted from the paint itself.
void TMemoLineQueue::painted() { FSincePaint.restart(); }

// Every waiting line, in bounded inserts: the caller waits for all of them, so no time bound
// would shorten the wait.
void TMemoLineQueue::flush()
{
    FInsertTimer.stop();
    while (!FPending.empty())
        insertSome(MemoBounds::kFlushLineCount);
    paintAgain();
}

void TMemoLineQueue::clear()
{
    FInsertTimer.stop();
    paintAgain();
    FPending.clear();
    FPendingLength = 0;
}

void TMemoLineQueue::observeInserts(TMemoTesting::InsertObserver observer)
{
    FInsertObserver = std::move(observer);
}

// Waiting lines that the memo could not hold even on their own would leave again right after
// their insert: they go now, so a flood costs neither memory nor inserts beyond the bound.
void TMemoLineQueue::dropPendingBeyondBounds()
{
    while (FPending.size() > 1
           && (FPending.size() > static_cast<std::size_t>(FBounds.lines)
               || FPendingLength > FBounds.length)) {
        FPendingLength -= FPending.front().text.size() + 1;
        FPending.pop_front();
    }
}

void TMemoLineQueue::insertNext()
{
    if (!seen()) {
        FOutOfSight = true;
        return;
    }
    // The memo paints what has gone in at most once a frame, however many inserts a frame takes
    // while a flood is caught up with: an insert within a frame of the last paint is held back
    // until the frame is over. Lines that take more than one insert are more than the memo shows,
    // so they are painted once, as a whole, when the last of them is in (or a frame on, while a
    // slow insert follows another), not once after the first insert and again after the rest.
    const qint64 frame = frameMilliseconds(FEdit);
    const qint64 sincePaint = FSincePaint.elapsed();
    const bool more = !nextInsertTakesAll();
    QWidget* viewport = FEdit.viewport();
    if ((sincePaint < frame || more) && viewport->updatesEnabled()) {
        viewport->setUpdatesEnabled(false);
        FPaintTimer.start(static_cast<int>(std::max(frame - sincePaint, more ? frame : 0)));
    }
    insertSome(FLineAllowance);
    if (viewport->updatesEnabled())
        FSincePaint.restart();
    else if (FPending.empty() && FSincePaint.elapsed() >= frame)
        paintAgain();
    // The loop turns before the next insert.
    if (!FPending.empty())
        FInsertTimer.start(0);
}

// Whether the loop's next insert takes every waiting line (as insertSome counts them; a line in
// a new writing system, which goes in alone, is not foreseen).
bool TMemoLineQueue::nextInsertTakesAll() const
{
    return FPending.size() <= static_cast<std::size_t>(
               std::clamp(FLineAllowance, 1, MemoBounds::kFlushLineCount))
           && FPendingLength < MemoBounds::kFlushTextLength;
}

// Lets the memo paint again, and paints at once what went in while it could not, once the caret's
// line is in view (the view stands still while updates are off).
void TMemoLineQueue::paintAgain()
{
    FPaintTimer.stop();
    QWidget* viewport = FEdit.viewport();
    if (!viewport->updatesEnabled()) {
        viewport->setUpdatesEnabled(true);
        FEdit.ensureCursorVisible();
        emit FEdit.updateRequest(viewport->rect(), 0);
        viewport->repaint();
    }
    FSincePaint.restart();
}

// One insert: the oldest waiting lines, at most maxLines (up to kFlushLineCount) of them and at
// most kFlushTextLength characters (one line at least); a line in a writing system that no
// earlier insert held goes in alone.
void TMemoLineQueue::insertSome(int maxLines)
{
    if (FPending.empty())
        return;
    if (FInsertObserver.begin)
        FInsertObserver.begin();
    QElapsedTimer wall;
    wall.start();

    QString text;
    // The new lines start on a line of their own, after whatever the user typed.
    QTextDocument& document = *FEdit.document();
    int start = document.characterCount() - 1;
    if (document.lastBlock().length() > 1) {
        text += u'\n';
        ++start;
    }
    std::vector<std::optional<TMemoLineOrigin>> origins;
    int lines = 0;
    const qsizetype longest = FBounds.length - 1;
    bool alone = false;
    while (!alone && !FPending.empty()
           && lines < std::clamp(maxLines, 1, MemoBounds::kFlushLineCount)
           && (lines == 0
               || text.size() + FPending.front().text.size() < MemoBounds::kFlushTextLength)) {
        const QString& line = FPending.front().text;
        const std::bitset<QChar::ScriptCount> scripts = scriptsIn(line);
        if ((scripts & ~FScriptsInserted).any()) {
            if (lines > 0)
                break;
            alone = true;
            FScriptsInserted |= scripts;
        }
        // The bound may have been lowered since the line was added.
        text += line.size() > longest ? MemoBounds::cutToFit(line, longest) : line;
        text += u'\n';
        FPendingLength -= line.size() + 1;
        origins.push_back(FPending.front().origin);
        FPending.pop_front();
        ++lines;
    }
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    insertQuietly(cursor, text);
    // Every new line's block gets its origin, or none: a block split off another may have kept
    // the other's.
    QTextBlock block = document.findBlock(start);
    for (const std::optional<TMemoLineOrigin>& origin : origins) {
        block.setUserData(origin ? new TMemoLineData(*origin) : nullptr);
        block = block.next();
    }
    MemoBounds::trimToBounds(document, FBounds);
    cursor.movePosition(QTextCursor::End);
    FEdit.setTextCursor(cursor);
    FEdit.ensureCursorVisible();
    FSinceInsert.restart();
    // As many lines as fit the budget at this insert's cost, and at most twice as many as it
    // took: a few cheap lines say little of what the next ones cost. An insert that took fewer
    // than it was allowed, since no more waited, lowers the allowance only by its cost.
    const qint64 took = std::max<qint64>(wall.nsecsElapsed(), 1);
    const bool allowed = lines >= std::clamp(maxLines, 1, MemoBounds::kFlushLineCount);
    const qint64 most = allowed ? 2 * lines : std::max(2 * lines, FLineAllowance);
    FLineAllowance = static_cast<int>(std::clamp<qint64>(
        lines * kInsertBudgetNs / took, 1, std::min<qint64>(most, MemoBounds::kFlushLineCount)));

    if (FInsertObserver.end)
        FInsertObserver.end({lines, static_cast<int>(text.size())});
}

// Lines added at the end change only what lies below the old last line, and the scroll to the
// caret moves what the memo shows so far as it is (a copy, not a repaint). The document's layout
// would ask for the whole memo to be repainted after any insert of more than one line; it is
// kept quiet meanwhile, and told of the new size afterwards, which the scrolling goes by.
void TMemoLineQueue::insertQuietly(QTextCursor& cursor, const QString& text)
{
    QTextDocument& document = *FEdit.document();
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    const int changed = document.lastBlock().position();
    {
        const QSignalBlocker quiet(layout);
        cursor.insertText(text);
    }
    emit layout->documentSizeChanged(layout->documentSize());
    QTextCursor start(&document);
    start.setPosition(changed);
    QWidget* viewport = FEdit.viewport();
    // A line may start between two pixel rows, and the caret at its end fills the row the line's
    // rectangle rounds away: one row more, or the scroll would carry that row's pixels up.
    const int top = std::max(0, FEdit.cursorRect(start).top() - 1);
    if (top < viewport->height()) {
        const QRect below(0, top, viewport->width(), viewport->height() - top);
        viewport->update(below);
        // As the edit tells of what it repaints, for what stands beside its lines.
        emit FEdit.updateRequest(below, 0);
    }
}
