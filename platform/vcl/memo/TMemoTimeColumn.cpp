/*
 * Draws the labels of received lines in a strip beside the memo's text and keeps them level with
 * it. Painting and labels() both walk the blocks in view through forLinesInView, which reads the
 * document afresh, so no list of labels is kept. The memo's updateRequest signal passes scrolls
 * and repaints on to the strip. The strip's width and the memo's left margin change together in
 * widen, which runs at construction and again after a paint that met a label too wide.
 */
#include "platform/vcl/memo/TMemoTimeColumn_p.h"

#include "platform/vcl/memo/TMemoLineData_p.h"
#include "platform/vcl/memo/TMemoWidget_p.h"

#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

namespace {

// Room on either side of a label.
constexpr int kPadding = 4;

QString labelFor(qint64 receivedMs, const QDate& today)
{
    const QDateTime received = QDateTime::fromMSecsSinceEpoch(receivedMs);
    return received.date() == today ? received.toString(QStringLiteral("HH:mm"))
                                    : received.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

TMemoTimeColumn::TMemoTimeColumn(TMemoWidget& memo)
    : QWidget(&memo)
    , FMemo(memo)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    widen(fontMetrics().horizontalAdvance(QStringLiteral("88:88")) + 2 * kPadding);
    // The memo tells what of its text it repaints or scrolls; the times beside it follow.
    connect(&memo, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        // A scroll moves the pixels already drawn, so only the part it uncovers is painted again.
        if (dy != 0)
            scroll(0, dy);
        else
            update(0, rect.y(), width(), rect.height());
    });
    show();
}

void TMemoTimeColumn::widen(int width)
{
    FWidth = width;
    FMemo.setTimeColumnMargin(width);
    place();
}

void TMemoTimeColumn::place()
{
    const QRect area = FMemo.contentsRect();
    setGeometry(area.left(), area.top(), FWidth, area.height());
}

template <typename Found> void TMemoTimeColumn::forLinesInView(Found found) const
{
    // Read once, so that all labels of one pass agree on what today is.
    const QDate today = QDate::currentDate();
    const int bottom = FMemo.viewport()->height();
    QTextBlock block = FMemo.firstVisibleBlock();
    // Viewport coordinates serve as the strip's own: the memo's margin is at the left only, so
    // both start at the same height.
    qreal top = FMemo.blockBoundingGeometry(block).translated(FMemo.contentOffset()).top();
    for (; block.isValid() && top <= bottom; block = block.next()) {
        const qreal height = FMemo.blockBoundingRect(block).height();
        if (block.isVisible()) {
            if (const auto* data = static_cast<const TMemoLineData*>(block.userData()))
                found(top, labelFor(data->origin().receivedMs, today));
        }
        // Added for lines without an origin too, or the labels below them would sit too high.
        top += height;
    }
}

QStringList TMemoTimeColumn::labels() const
{
    QStringList shown;
    forLinesInView([&shown](qreal, const QString& label) { shown.append(label); });
    return shown;
}

void TMemoTimeColumn::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const int lineHeight = fontMetrics().height();
    int widest = 0;
    forLinesInView([&](qreal top, const QString& label) {
        const int y = static_cast<int>(top);
        if (y > event->rect().bottom() || y + lineHeight < event->rect().top())
            return;
        widest = std::max(widest, fontMetrics().horizontalAdvance(label));
        painter.drawText(0, y, FWidth - kPadding, lineHeight, Qt::AlignRight | Qt::AlignTop,
                         label);
    });
    // A date in view needs more room: made after this paint, never during it.
    if (widest + 2 * kPadding > FWidth)
        QTimer::singleShot(0, this, [this, wanted = widest + 2 * kPadding] {
            // Several paints may each have queued a widening before the first one runs; the test
            // keeps a later, smaller one from narrowing the strip.
            if (wanted > FWidth)
                widen(wanted);
        });
}
