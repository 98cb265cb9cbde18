#include "platform/vcl/TMemo.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace {

// Lines added are inserted together once this many are waiting, even if the loop is busy: one
// insert of a few hundred lines costs about as much per line as one of thousands.
constexpr int FlushLineCount = 2048;

// Lines that arrive one by one are inserted at most once per frame of the screen.
constexpr qint64 FrameMilliseconds = 16;

// The text up to and including its count-th line break.
QString cutToLines(QString text, int count)
{
    qsizetype end = 0;
    for (int line = 0; line < count; ++line) {
        const qsizetype lineBreak = text.indexOf(u'\n', end);
        if (lineBreak < 0)
            return text;
        end = lineBreak + 1;
    }
    text.truncate(end);
    return text;
}

QString cutToFit(QString text, qsizetype room)
{
    if (text.size() <= room)
        return text;
    qsizetype cut = std::max<qsizetype>(room, 0);
    // Never half of a surrogate pair.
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

// The memo's widget. It collects the lines added during one turn of the event loop and inserts
// them as one edit before the loop waits, and before any event of its own is handled, so that
// whatever reads, paints or edits the memo sees every line.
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
        // The memo only grows; an undo history would keep a second copy of a flood.
        document()->setUndoRedoEnabled(false);
        if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                    [this] { flushBeforeWait(); });
        FFlushTimer.setSingleShot(true);
        connect(&FFlushTimer, &QTimer::timeout, this, [this] { flush(); });
        FSinceFlush.start();
    }

    void add(const std::string& text)
    {
        QString line = QString::fromStdString(text);
        if (text.find('\r') != std::string::npos) {
            line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            line.replace(u'\r', u'\n');
        }
        // The document takes these for the end of a line or a frame: a line holding one would
        // show as two. A paragraph separator stays a visible break inside the line.
        for (QChar& c : line) {
            if (c == QChar::ParagraphSeparator)
                c = QChar::LineSeparator;
            else if (c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1)
                c = QChar::ReplacementCharacter;
        }
        FPending += line;
        FPending += u'\n';
        if (++FPendingLines >= FlushLineCount)
            flush();
    }

    // Datagrams that come one at a time would each cost an insert and a repaint. At most one
    // insert per frame is made before the loop waits; the timer wakes the loop for the next one.
    void flushBeforeWait()
    {
        if (FPendingLines == 0 || FFlushTimer.isActive())
            return;
        const qint64 since = FSinceFlush.elapsed();
        if (since >= FrameMilliseconds)
            flush();
        else
            FFlushTimer.start(static_cast<int>(FrameMilliseconds - since));
    }

    void flush()
    {
        FFlushTimer.stop();
        if (FPendingLines == 0)
            return;
        FSinceFlush.restart();
        QString text = std::exchange(FPending, QString());
        FPendingLines = 0;
        // The new lines start on a line of their own, after whatever the user typed.
        if (document()->lastBlock().length() > 1)
            text.prepend(u'\n');
        text = cutToLines(std::move(text), lineRoom());
        text = cutToFit(std::move(text), room());
        if (text.isEmpty())
            return;
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        setTextCursor(cursor);
        ensureCursorVisible();
    }

    void clearAll()
    {
        FPending.clear();
        FPendingLines = 0;
        clear();
    }

    // Lines end with a line break; the empty block after the last one is no line.
    int lineCount()
    {
        flush();
        const int blocks = document()->blockCount();
        return document()->lastBlock().length() > 1 ? blocks : blocks - 1;
    }

    QString line(int index)
    {
        if (index < 0 || index >= lineCount())
            return {};
        return document()->findBlockByNumber(index).text();
    }

    QString allText()
    {
        flush();
        QString text;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            if (block != document()->begin())
                text += u'\n';
            text += block.text();
        }
        return text;
    }

protected:
    // Input reads and edits the text, so the user works on every line. Painting and Qt's own
    // housekeeping do not flush: each flush causes some of those, and a flush per pass of the
    // loop would insert a flood one line at a time.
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

    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const QString text = event->text();
        const qsizetype typed =
            enter ? 1 : (!text.isEmpty() && text.at(0).isPrint() ? text.size() : 0);
        if (typed > room() + textCursor().selectedText().size())
            return;
        QPlainTextEdit::keyPressEvent(event);
    }

    void insertFromMimeData(const QMimeData* source) override
    {
        if (!source->hasText()) {
            QPlainTextEdit::insertFromMimeData(source);
            return;
        }
        QMimeData fitting;
        fitting.setText(cutToFit(source->text(), room() + textCursor().selectedText().size()));
        QPlainTextEdit::insertFromMimeData(&fitting);
    }

private:
    // Lines that still fit: every line ends in a break, and the block after the last is empty.
    int lineRoom() const
    {
        const int maxLines = FMemo.MaxLines();
        const int limit = maxLines > 0 && maxLines < TMemo::MaxLineCount ? maxLines
                                                                          : TMemo::MaxLineCount;
        return limit - (document()->blockCount() - 1);
    }

    // Characters that still fit; the document counts one more for its final block's end.
    qsizetype room() const
    {
        const int maxLength = FMemo.MaxLength();
        const auto limit =
            maxLength > 0 && static_cast<std::size_t>(maxLength) < TMemo::MaxTextLength
                ? static_cast<qsizetype>(maxLength)
                : static_cast<qsizetype>(TMemo::MaxTextLength);
        return limit - (document()->characterCount() - 1);
    }

    TMemo& FMemo;
    QString FPending;
    int FPendingLines = 0;
    QTimer FFlushTimer;
    QElapsedTimer FSinceFlush;
};

TMemoWidget* memoWidget(const TMemo& memo) { return static_cast<TMemoWidget*>(memo.Widget()); }

constexpr auto memo = &PublishedAs<TMemo>;

TScrollStyle scrollStyle(const TPropertyValue& value)
{
    const std::string& name = value.AsIdentifier();
    if (name == "ssNone")
        return ssNone;
    if (name == "ssHorizontal")
        return ssHorizontal;
    if (name == "ssVertical")
        return ssVertical;
    if (name == "ssBoth")
        return ssBoth;
    RaiseInvalidPropertyValue();
}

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

QPlainTextEdit* TMemo::Widget() const { return static_cast<QPlainTextEdit*>(ControlWidget()); }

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
