// The memo's widget: its setup, reading its lines, the user's input, its context menu and its
// painting.

#include "platform/vcl/memo/TMemoWidget_p.h"

#include "platform/vcl/memo/MemoBounds_p.h"
#include "platform/vcl/memo/TMemoTimeColumn_p.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

#include <utility>

namespace {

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

QList<QTextLayout::FormatRange>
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

// An interface's name may be in any encoding the system allows; it is shown as UTF-8.
QString address(const TMemoLineOrigin& origin)
{
    return QString::fromStdString(AddressText(origin.peer));
}

// "From 10.0.0.7, port 5000, at 14:03:22" or "From fd00:c0de::2, port 5000, at 14:03:22", and
// the date when it was not today.
QString tooltipFor(const TMemoLineOrigin& origin)
{
    const QDateTime received = QDateTime::fromMSecsSinceEpoch(origin.receivedMs);
    QString text = QStringLiteral("From %1, port %2, at %3")
                       .arg(address(origin))
                       .arg(origin.peer.Port)
                       .arg(received.toString(QStringLiteral("HH:mm:ss")));
    if (received.date() != QDate::currentDate())
        text += QStringLiteral(" on ") + received.toString(QStringLiteral("yyyy-MM-dd"));
    return text;
}

} // namespace

TMemoWidget::TMemoWidget(QWidget* parent, TObject& sender)
    : QPlainTextEdit(parent)
    , FMenuCommands(*this, sender)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    // An undo history would keep every line that ever left the memo.
    document()->setUndoRedoEnabled(false);
}

void TMemoWidget::clearAll()
{
    FQueue.clear();
    clear();
}

void TMemoWidget::setBounds(MemoBounds::Bounds bounds)
{
    FBounds = bounds;
    FQueue.dropPendingBeyondBounds();
    MemoBounds::trimToBounds(*document(), FBounds);
}

void TMemoWidget::observeInserts(TMemoTesting::InsertObserver observer)
{
    FQueue.observeInserts(std::move(observer));
}

int TMemoWidget::lineCount()
{
    FQueue.flush();
    return MemoBounds::documentLines(*document());
}

QString TMemoWidget::line(int index)
{
    if (index < 0 || index >= lineCount())
        return {};
    return document()->findBlockByNumber(index).text();
}

// The document's own copy of its text, with the breaks between lines (paragraph separators
// there: added lines hold none, see add) as line breaks: a full memo in about a millisecond,
// where joining its lines one by one takes some fifty.
QString TMemoWidget::allText()
{
    FQueue.flush();
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

std::optional<TMemoLineOrigin> TMemoWidget::origin(int index)
{
    if (index < 0 || index >= lineCount())
        return std::nullopt;
    const auto* data =
        static_cast<const TMemoLineData*>(document()->findBlockByNumber(index).userData());
    return data ? std::optional(data->origin()) : std::nullopt;
}

// The origin of the line drawn at position of the viewport; none below the last line.
const TMemoLineOrigin* TMemoWidget::originAt(const QPoint& position) const
{
    const QTextBlock block = cursorForPosition(position).block();
    if (!blockBoundingGeometry(block).translated(contentOffset()).contains(position))
        return nullptr;
    const auto* data = static_cast<const TMemoLineData*>(block.userData());
    return data ? &data->origin() : nullptr;
}

void TMemoWidget::setShowTimes(bool show)
{
    if (show == showsTimes())
        return;
    if (show) {
        FTimeColumn = new TMemoTimeColumn(*this);
    } else {
        delete FTimeColumn;
        FTimeColumn = nullptr;
        setTimeColumnMargin(0);
    }
}

QStringList TMemoWidget::shownTimes()
{
    FQueue.flush();
    return FTimeColumn ? FTimeColumn->labels() : QStringList();
}

void TMemoWidget::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    if (FTimeColumn)
        FTimeColumn->place();
}

// Input reads and edits the text, so the user works on every line. Painting and Qt's own
// housekeeping do not flush: each insert causes some of those.
bool TMemoWidget::event(QEvent* event)
{
    if (isUserInput(event))
        FQueue.flush();
    return QPlainTextEdit::event(event);
}

// Mouse events go to the viewport, and so do tooltips: a received line's tells who sent it and
// when.
bool TMemoWidget::viewportEvent(QEvent* event)
{
    if (isUserInput(event))
        FQueue.flush();
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const TMemoLineOrigin* origin = originAt(help->pos())) {
            QToolTip::showText(help->globalPos(), tooltipFor(*origin), viewport());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QPlainTextEdit::viewportEvent(event);
}

// Typing never makes one line longer than the memo holds; a line typed past the bound
// makes the oldest lines leave, as an added one does.
void TMemoWidget::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const QString text = event->text();
    const qsizetype typed = !enter && !text.isEmpty() && text.at(0).isPrint() ? text.size() : 0;
    if (typed > MemoBounds::lineRoom(*document(), textCursor(), FBounds))
        return;
    QPlainTextEdit::keyPressEvent(event);
    MemoBounds::trimToBounds(*document(), FBounds);
}

void TMemoWidget::inputMethodEvent(QInputMethodEvent* event)
{
    QPlainTextEdit::inputMethodEvent(event);
    MemoBounds::trimToBounds(*document(), FBounds);
}

void TMemoWidget::insertFromMimeData(const QMimeData* source)
{
    FQueue.flush();
    if (!source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QMimeData fitting;
    fitting.setText(MemoBounds::cutToFit(source->text(),
                                         MemoBounds::lineRoom(*document(), textCursor(), FBounds)));
    QPlainTextEdit::insertFromMimeData(&fitting);
    MemoBounds::trimToBounds(*document(), FBounds);
}

// Qt's standard entries with the program's commands above and below them (TMenuCommands_p.h),
// which read the line the menu opened on. The menu pops up without a nested loop of its own, so
// datagrams keep arriving while it is open.
void TMemoWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu key opens it on the caret's line.
    const TMemoLineOrigin* origin = nullptr;
    if (event->reason() == QContextMenuEvent::Mouse) {
        origin = originAt(event->pos());
    } else if (const QTextBlockUserData* data = textCursor().block().userData()) {
        origin = &static_cast<const TMemoLineData*>(data)->origin();
    }
    FMenuLine = origin ? std::optional(*origin) : std::nullopt;
    QMenu* menu = createStandardContextMenu(event->pos());
    FMenuCommands.fill(*menu);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Shown, or its window restored: the lines that came while nobody could see them go in before
// the first paint.
void TMemoWidget::showEvent(QShowEvent* event)
{
    FQueue.shown();
    QPlainTextEdit::showEvent(event);
}

// As the base class paints, but each line clipped to its own rows: a pile of combining
// marks, which a font may stack far above or below its base, never covers other lines.
void TMemoWidget::paintEvent(QPaintEvent* event)
{
    FQueue.painted();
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
