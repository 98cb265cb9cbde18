#include "platform/vcl/TMemo.h"

#include "platform/vcl/StoredValues.h"
#include "platform/vcl/TMemoTesting.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <deque>
#include <utility>
#include <vector>

using namespace StoredValues;

namespace {

// Lines that arrive one by one are inserted at most once per frame of the screen.
constexpr qint64 kFrameMilliseconds = 16;
// What one insert by the loop aims to take. The shown lines are laid out as they go in, and text
// of many scripts can take milliseconds a line, so the next insert takes as many lines as fit.
constexpr qint64 kInsertBudgetNs = 8'000'000;

std::int64_t threadCpuNs()
{
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0; // only a figure for the insert observer is lost
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The start of text, at most room characters, never half of a surrogate pair.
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

bool isUserInput(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
    case QEvent::Wheel:
    case QEvent::DragEnter:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// The memo's widget. Added lines wait in a queue and go into the document one bounded insert
// per turn of the event loop; whatever reads, edits or pastes into the memo first has them all
// put in. After every change the oldest lines leave until the memo is within its bound.
class TMemoWidget final : public QPlainTextEdit {
public:
    TMemoWidget(TMemo& memo, QWidget* parent)
        : QPlainTextEdit(parent)
        , FMemo(memo)
    {
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTabChangesFocus(true);
        // An undo history would keep every line that ever left the memo.
        document()->setUndoRedoEnabled(false);
        FInsertTimer.setSingleShot(true);
        connect(&FInsertTimer, &QTimer::timeout, this, [this] { insertNext(); });
        FSinceInsert.start();
    }

    void add(const std::string& added)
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
        const qsizetype longest = textLimit() - 1;
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = text.indexOf(u'\n', start);
            QString line = text.mid(start, end < 0 ? -1 : end - start);
            if (line.size() > longest)
                line = cutToFit(std::move(line), longest);
            FPendingLength += line.size() + 1;
            FPending.push_back(std::move(line));
            if (end < 0)
                break;
            start = end + 1;
        }
        dropPendingBeyondLimits();
        // One line after a quiet spell goes in on the next turn of the loop; more of them gather
        // until a frame has passed since the last insert.
        if (!FInsertTimer.isActive())
            FInsertTimer.start(static_cast<int>(std::clamp<qint64>(
                kFrameMilliseconds - FSinceInsert.elapsed(), 0, kFrameMilliseconds)));
    }

    // Puts in every waiting line, in bounded inserts: the caller waits for all of them, so no
    // time bound would shorten the wait.
    void flush()
    {
        FInsertTimer.stop();
        while (!FPending.empty())
            insertSome(TMemo::kFlushLineCount);
    }

    void clearAll()
    {
        FInsertTimer.stop();
        FPending.clear();
        FPendingLength = 0;
        clear();
    }

    void limitsChanged()
    {
        dropPendingBeyondLimits();
        trimToLimits();
    }

    // Lines end with a line break; the empty block after the last one is no line.
    int lineCount()
    {
        flush();
        return documentLines();
    }

    QString line(int index)
    {
        if (index < 0 || index >= lineCount())
            return {};
        return document()->findBlockByNumber(index).text();
    }

    // The document's own copy of its text, with the breaks between lines (paragraph separators
    // there: added lines hold none, see add) as line breaks: a full memo in about a millisecond,
    // where joining its lines one by one takes some fifty.
    QString allText()
    {
        flush();
        QString text = document()->toRawText();
        text.replace(QChar::ParagraphSeparator, u'\n');
        return text;
    }

    void addContextMenuEntries(std::function<void(QMenu&)> entries)
    {
        FContextMenuEntries.push_back(std::move(entries));
    }

    void observeInserts(std::function<void(const TMemoTesting::Insert&)> observer)
    {
        FInsertObserver = std::move(observer);
    }

protected:
    // Input reads and edits the text, so the user works on every line. Painting and Qt's own
    // housekeeping do not flush: each insert causes some of those.
    bool event(QEvent* event) override
    {
        if (isUserInput(event))
            flush();
        return QPlainTextEdit::event(event);
    }

    // Mouse events go to the viewport.
    bool viewportEvent(QEvent* event) override
    {
        if (isUserInput(event))
            flush();
        return QPlainTextEdit::viewportEvent(event);
    }

    // Typing never makes one line longer than the memo holds; a line typed past the bound
    // makes the oldest lines leave, as an added one does.
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const QString text = event->text();
        const qsizetype typed = !enter && !text.isEmpty() && text.at(0).isPrint() ? text.size() : 0;
        if (typed > lineRoom())
            return;
        QPlainTextEdit::keyPressEvent(event);
        trimToLimits();
    }

    void inputMethodEvent(QInputMethodEvent* event) override
    {
        QPlainTextEdit::inputMethodEvent(event);
        trimToLimits();
    }

    void insertFromMimeData(const QMimeData* source) override
    {
        flush();
        if (!source->hasText()) {
            QPlainTextEdit::insertFromMimeData(source);
            return;
        }
        QMimeData fitting;
        fitting.setText(cutToFit(source->text(), lineRoom()));
        QPlainTextEdit::insertFromMimeData(&fitting);
        trimToLimits();
    }

    // Qt's standard entries, then the program's commands (TMemo::AddMenuCommand), then the
    // entries made as the menu opens (TMemo::AddContextMenuEntries). The menu pops up without a
    // nested loop of its own, so datagrams keep arriving while it is open.
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu* menu = createStandardContextMenu(event->pos());
        if (!actions().isEmpty()) {
            menu->addSeparator();
            menu->addActions(actions());
        }
        for (const auto& entries : FContextMenuEntries)
            entries(*menu);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

    // As the base class paints, but each line clipped to its own rows: a pile of combining
    // marks, which a font may stack far above or below its base, never covers other lines.
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(viewport());
        const QRectF area = event->rect();
        const QAbstractTextDocumentLayout::PaintContext context = getPaintContext();
        QPointF offset = contentOffset();
        for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
            const QRectF bounds = blockBoundingRect(block).translated(offset);
            if (bounds.top() > area.bottom())
                break;
            if (block.isVisible() && bounds.bottom() >= area.top()) {
                painter.save();
                painter.setClipRect(bounds.intersected(area));
                QTextLayout* layout = block.layout();
                layout->draw(&painter, offset, selectionsIn(block, context), area);
                const int cursor = context.cursorPosition - block.position();
                if (cursor >= 0 && cursor < block.length())
                    layout->drawCursor(&painter, offset, cursor, cursorWidth());
                painter.restore();
            }
            offset.ry() += bounds.height();
        }
    }

private:
    static QList<QTextLayout::FormatRange>
    selectionsIn(const QTextBlock& block, const QAbstractTextDocumentLayout::PaintContext& context)
    {
        QList<QTextLayout::FormatRange> ranges;
        for (const QAbstractTextDocumentLayout::Selection& selection : context.selections) {
            const int start = selection.cursor.selectionStart() - block.position();
            const int end = selection.cursor.selectionEnd() - block.position();
            if (start < block.length() && end > 0 && start < end)
                ranges.append({start, end - start, selection.format});
        }
        return ranges;
    }

    int lineLimit() const
    {
        const int maxLines = FMemo.MaxLines();
        return maxLines > 0 && maxLines < TMemo::kMaxLineCount ? maxLines : TMemo::kMaxLineCount;
    }

    // Never below 2: one character and its line break.
    qsizetype textLimit() const
    {
        const int maxLength = FMemo.MaxLength();
        return std::max(maxLength > 0 && maxLength < TMemo::kMaxTextLength ? maxLength
                                                                           : TMemo::kMaxTextLength,
                        2);
    }

    int documentLines() const
    {
        const int blocks = document()->blockCount();
        return document()->lastBlock().length() > 1 ? blocks : blocks - 1;
    }

    // The document counts one more for its final block's end; line breaks count.
    qsizetype documentLength() const { return document()->characterCount() - 1; }

    // What typing or pasting at the caret may add before the caret's line is longer than the
    // memo holds: what stays of the lines the selection starts and ends in counts against it.
    qsizetype lineRoom() const
    {
        const QTextCursor caret = textCursor();
        const QTextBlock first = document()->findBlock(caret.selectionStart());
        const QTextBlock last = document()->findBlock(caret.selectionEnd());
        const qsizetype kept = (caret.selectionStart() - first.position())
                               + (last.position() + last.length() - 1 - caret.selectionEnd());
        return std::max<qsizetype>(textLimit() - 1 - kept, 0);
    }

    // Waiting lines that the memo could not hold even on their own would leave again right after
    // their insert: they go now, so a flood costs neither memory nor inserts beyond the bound.
    void dropPendingBeyondLimits()
    {
        const int lines = lineLimit();
        const qsizetype length = textLimit();
        while (FPending.size() > 1
               && (FPending.size() > static_cast<std::size_t>(lines) || FPendingLength > length)) {
            FPendingLength -= FPending.front().size() + 1;
            FPending.pop_front();
        }
    }

    // Whole lines leave from the top until the memo is within its bound; the last line stays.
    void trimToLimits()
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

    void insertNext()
    {
        insertSome(FLineAllowance);
        // The loop turns before the next insert.
        if (!FPending.empty())
            FInsertTimer.start(0);
    }

    // One insert: the oldest waiting lines, at most maxLines (up to kFlushLineCount) of them and
    // at most kFlushTextLength characters (one line at least).
    void insertSome(int maxLines)
    {
        if (FPending.empty())
            return;
        const std::int64_t cpuStart = FInsertObserver ? threadCpuNs() : 0;
        QElapsedTimer wall;
        wall.start();

        QString text;
        // The new lines start on a line of their own, after whatever the user typed.
        if (document()->lastBlock().length() > 1)
            text += u'\n';
        int lines = 0;
        const qsizetype longest = textLimit() - 1;
        while (!FPending.empty() && lines < std::clamp(maxLines, 1, TMemo::kFlushLineCount)
               && (lines == 0 || text.size() + FPending.front().size() < TMemo::kFlushTextLength)) {
            // The bound may have been lowered since the line was added.
            text += FPending.front().size() > longest ? cutToFit(FPending.front(), longest)
                                                      : FPending.front();
            text += u'\n';
            FPendingLength -= FPending.front().size() + 1;
            FPending.pop_front();
            ++lines;
        }
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        trimToLimits();
        cursor.movePosition(QTextCursor::End);
        setTextCursor(cursor);
        ensureCursorVisible();
        FSinceInsert.restart();
        // As many lines as fit the budget at this insert's cost, and at most twice as many as
        // it took: a few cheap lines say little of what the next ones cost.
        const qint64 took = std::max<qint64>(wall.nsecsElapsed(), 1);
        FLineAllowance = static_cast<int>(std::clamp<qint64>(
            lines * kInsertBudgetNs / took, 1, std::min(2 * lines, TMemo::kFlushLineCount)));

        if (FInsertObserver)
            FInsertObserver({lines, static_cast<int>(text.size()), threadCpuNs() - cpuStart,
                             wall.nsecsElapsed()});
    }

    TMemo& FMemo;
    // Lines added and not yet inserted, oldest first, without their line breaks; with the
    // breaks they hold FPendingLength characters.
    std::deque<QString> FPending;
    qsizetype FPendingLength = 0;
    // The most lines the loop's next insert takes.
    int FLineAllowance = TMemo::kFlushLineCount;
    QTimer FInsertTimer;
    QElapsedTimer FSinceInsert;
    std::function<void(const TMemoTesting::Insert&)> FInsertObserver;
    std::vector<std::function<void(QMenu&)>> FContextMenuEntries;
};

TMemoWidget* memoWidget(const TMemo& memo) { return static_cast<TMemoWidget*>(memo.Widget()); }

constexpr auto memo = &PublishedAs<TMemo>;

} // namespace

void TMemoLines::Add(const std::string& text)
{
    if (auto* widget = memoWidget(FMemo))
        widget->add(text);
}

int TMemoLines::Count() const
{
    auto* widget = memoWidget(FMemo);
    return widget ? widget->lineCount() : 0;
}

std::string TMemoLines::Strings(int index) const
{
    auto* widget = memoWidget(FMemo);
    return widget ? widget->line(index).toStdString() : std::string();
}

std::string TMemoLines::Text() const
{
    auto* widget = memoWidget(FMemo);
    return widget ? widget->allText().toStdString() : std::string();
}

void TMemoLines::Clear()
{
    if (auto* widget = memoWidget(FMemo))
        widget->clearAll();
}

TMemo::TMemo(TComponent* owner)
    : TWinControl(owner, new TMemoWidget(*this, ParentWidgetOf(owner)), 185, 89)
{
}

void TMemo::AddContextMenuEntries(std::function<void(QMenu& menu)> entries)
{
    if (auto* widget = memoWidget(*this))
        widget->addContextMenuEntries(std::move(entries));
}

QPlainTextEdit* TMemo::Widget() const { return static_cast<QPlainTextEdit*>(ControlWidget()); }

void TMemo::SetMaxLength(int value)
{
    FMaxLength = value;
    if (auto* widget = memoWidget(*this))
        widget->limitsChanged();
}

void TMemo::SetMaxLines(int value)
{
    FMaxLines = value;
    if (auto* widget = memoWidget(*this))
        widget->limitsChanged();
}

void TMemo::SetWordWrap(bool value)
{
    FWordWrap = value;
    if (Widget())
        Widget()->setLineWrapMode(value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle value)
{
    FScrollBars = value;
    if (!Widget())
        return;
    const auto policy = [](bool on) { return on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff; };
    Widget()->setHorizontalScrollBarPolicy(policy(value == ssHorizontal || value == ssBoth));
    Widget()->setVerticalScrollBarPolicy(policy(value == ssVertical || value == ssBoth));
}

const TPublishedTable& TMemo::Published() const
{
    using Value = TPropertyValue;
    static const TPublishedTable table{
        &TWinControl::Published(),
        {
            {"MaxLength",
             [](TComponent& c, const Value& v) { memo(c).SetMaxLength(v.AsInteger()); }},
            {"WordWrap", [](TComponent& c, const Value& v) { memo(c).SetWordWrap(v.AsBoolean()); }},
            {"ScrollBars",
             [](TComponent& c, const Value& v) { memo(c).SetScrollBars(scrollStyle(v)); }},
        },
        {}};
    return table;
}

void TMemoTesting::ObserveInserts(TMemo& memo, std::function<void(const Insert&)> observer)
{
    if (auto* widget = memoWidget(memo))
        widget->observeInserts(std::move(observer));
}
