/*
 * Forwards the memo's calls to its widget, which holds the text, and converts at the border:
 * strings between std::string and QString, senders between their public form and the compact one
 * kept with a line. The memo itself stores just its settings; a changed bound is stored first,
 * then both bounds are worked out afresh and handed to the widget. Without a widget, calls that
 * act on the text do nothing and reads give an empty result, while settings are still stored.
 */
#include "platform/vcl/memo/TMemo.h"

#include "platform/vcl/controls/StoredValues_p.h"
#include "platform/vcl/memo/TMemoTesting.h"
#include "platform/vcl/memo/TMemoWidget_p.h"

#include <QPlainTextEdit>

#include <algorithm>
#include <utility>

using namespace StoredValues;

namespace {

// The downcast holds because the constructor gives the base class a TMemoWidget; a null pointer
// stays null through it, so callers test the result.
TMemoWidget* memoWidget(const TMemo& memo) { return static_cast<TMemoWidget*>(memo.Widget()); }

// The widget keeps to the bounds it is handed, at the memo's creation and on every change.
void handBounds(const TMemo& memo)
{
    if (auto* widget = memoWidget(memo))
        widget->setBounds(MemoBounds::effective(memo.MaxLines(), memo.MaxLength()));
}

constexpr auto memo = &PublishedAs<TMemo>;

TMemoLineOrigin originOf(const TLineSender& sender)
{
    TMemoLineOrigin origin;
    // What is no address text of either family keeps nothing of it.
    origin.peer = ParseAddressText(sender.Address).value_or(PeerAddress{});
    // Set after the address, since that assignment replaces the whole of peer, its port included.
    origin.peer.Port = static_cast<std::uint16_t>(sender.Port);
    // The cast drops what is below a millisecond: 1.9996 s is kept as 1999 ms.
    origin.receivedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(sender.ReceivedAt.time_since_epoch())
            .count();
    return origin;
}

// The address text is written anew from the binary form, so its spelling can differ from the one
// passed to Add.
TLineSender senderOf(const TMemoLineOrigin& origin)
{
    return {AddressText(origin.peer), origin.peer.Port,
            std::chrono::system_clock::time_point(std::chrono::milliseconds(origin.receivedMs))};
}

} // namespace

void TMemoLines::Add(const std::string& text)
{
    if (auto* widget = memoWidget(FMemo))
        widget->add(text);
}

void TMemoLines::Add(const std::string& text, const TLineSender& sender)
{
    if (auto* widget = memoWidget(FMemo))
        widget->add(text, originOf(sender));
}

std::optional<TLineSender> TMemoLines::Sender(int index) const
{
    auto* widget = memoWidget(FMemo);
    const std::optional<TMemoLineOrigin> origin = widget ? widget->origin(index) : std::nullopt;
    // None stands for a missing widget as well as for a line without a sender.
    return origin ? std::optional(senderOf(*origin)) : std::nullopt;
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

// The widget receives this memo while the base class is still being built, before FMaxLength and
// FMaxLines are initialised. The bounds are therefore handed over in the body, where both are 0
// and give the largest bounds.
TMemo::TMemo(TComponent* owner)
    : TWinControl(owner, new TMemoWidget(ParentWidgetOf(owner), *this), 185, 89)
{
    handBounds(*this);
}

std::optional<TLineSender> TMemo::MenuLineSender() const
{
    auto* widget = memoWidget(*this);
    return widget && widget->menuLine() ? std::optional(senderOf(*widget->menuLine()))
                                        : std::nullopt;
}

bool TMemo::ShowTimes() const
{
    auto* widget = memoWidget(*this);
    return widget && widget->showsTimes();
}

void TMemo::SetShowTimes(bool value)
{
    if (auto* widget = memoWidget(*this))
        widget->setShowTimes(value);
}

QPlainTextEdit* TMemo::Widget() const { return static_cast<QPlainTextEdit*>(ControlWidget()); }

void TMemo::SetMaxLength(int value)
{
    // Kept as given, so MaxLength returns it unchanged; only the widget sees the effective bound.
    // With 1 set, MaxLength returns 1 and the widget keeps to 2.
    FMaxLength = value;
    handBounds(*this);
}

void TMemo::SetMaxLines(int value)
{
    FMaxLines = value;
    handBounds(*this);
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
    // Each bar is either always on or always off, never shown on demand; ssNone turns both off.
    const auto policy = [](bool on) { return on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff; };
    Widget()->setHorizontalScrollBarPolicy(policy(value == ssHorizontal || value == ssBoth));
    Widget()->setVerticalScrollBarPolicy(policy(value == ssVertical || value == ssBoth));
}

const TPublishedTable& TMemo::Published() const
{
    using Value = TPropertyValue;
    // Built on the first call and shared by all memos, so the entries capture nothing and work on
    // the component they are passed. They go through the setters, which bring a stored value to
    // the widget too.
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

std::vector<std::string> TMemoTesting::ShownTimes(TMemo& memo)
{
    std::vector<std::string> shown;
    if (auto* widget = memoWidget(memo)) {
        for (const QString& label : widget->shownTimes())
            shown.push_back(label.toStdString());
    }
    return shown;
}

void TMemoTesting::ObserveInserts(TMemo& memo, InsertObserver observer)
{
    if (auto* widget = memoWidget(memo))
        widget->observeInserts(std::move(observer));
}
