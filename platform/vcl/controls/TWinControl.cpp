/*
 * Wraps one QWidget as a form's control: bounds, accessible texts and focus are passed straight to
 * the widget, which holds those values itself. The widget can disappear before the control does,
 * so the accessors check the pointer first; reads then give 0 or an empty text and writes do
 * nothing. The published table lets a stored layout set the same properties by name, through the
 * same setters.
 */
#include "platform/vcl/controls/TWinControl.h"

#include "platform/vcl/controls/StoredValues_p.h"
#include "platform/vcl/controls/TControlParent.h"

#include <QWidget>

#include <utility>

using namespace StoredValues;

namespace {

// The table's functions receive a TComponent; this gives them the TWinControl behind it.
constexpr auto control = &PublishedAs<TWinControl>;

} // namespace

TWinControl::TWinControl(TComponent* owner, QWidget* widget, int defaultWidth, int defaultHeight)
    : TComponent(owner)
    , FControlWidget(widget)
{
    // Qt may delete the widget first, with the form's window.
    QObject::connect(FControlWidget, &QObject::destroyed, [this] { FControlWidget = nullptr; });
    // Default bounds come first, so a layout that leaves out a bound still gets a usable one.
    FControlWidget->setGeometry(0, 0, defaultWidth, defaultHeight);
    // Qt shows children along with their parent, but not a child added once the parent is already
    // visible; such a control has to be shown here.
    if (FControlWidget->parentWidget() && FControlWidget->parentWidget()->isVisible())
        FControlWidget->show();
}

// The field is cleared before the delete, so it is already null while the widget is being
// destroyed. If Qt deleted the widget earlier, this deletes null, which does nothing.
TWinControl::~TWinControl() { delete std::exchange(FControlWidget, nullptr); }

// A null owner, or one that is no TControlParent, gives null, and the widget then has no parent.
QWidget* TWinControl::ParentWidgetOf(TComponent* owner)
{
    auto* parent = dynamic_cast<TControlParent*>(owner);
    return parent ? parent->Widget() : nullptr;
}

int TWinControl::Left() const { return FControlWidget ? FControlWidget->x() : 0; }

// Changes one coordinate and keeps the other, so Left and Top can be applied in either order; the
// size setters work alike.
void TWinControl::SetLeft(int value)
{
    if (FControlWidget)
        FControlWidget->move(value, FControlWidget->y());
}

int TWinControl::Top() const { return FControlWidget ? FControlWidget->y() : 0; }

void TWinControl::SetTop(int value)
{
    if (FControlWidget)
        FControlWidget->move(FControlWidget->x(), value);
}

int TWinControl::Width() const { return FControlWidget ? FControlWidget->width() : 0; }

void TWinControl::SetWidth(int value)
{
    if (FControlWidget)
        FControlWidget->resize(value, FControlWidget->height());
}

int TWinControl::Height() const { return FControlWidget ? FControlWidget->height() : 0; }

void TWinControl::SetHeight(int value)
{
    if (FControlWidget)
        FControlWidget->resize(FControlWidget->width(), value);
}

std::string TWinControl::AccessibleName() const
{
    return FControlWidget ? FControlWidget->accessibleName().toStdString() : std::string();
}

void TWinControl::SetAccessibleName(const std::string& value)
{
    if (FControlWidget)
        FControlWidget->setAccessibleName(QString::fromStdString(value));
}

std::string TWinControl::AccessibleDescription() const
{
    return FControlWidget ? FControlWidget->accessibleDescription().toStdString() : std::string();
}

void TWinControl::SetAccessibleDescription(const std::string& value)
{
    if (FControlWidget)
        FControlWidget->setAccessibleDescription(QString::fromStdString(value));
}

void TWinControl::SetFocus()
{
    if (FControlWidget)
        FControlWidget->setFocus(Qt::OtherFocusReason);
}

// The number is kept even when the owner has no tab chain. The owner may be handed a null widget
// here, once Qt has deleted it.
void TWinControl::SetTabOrder(int value)
{
    FTabOrder = value;
    if (auto* parent = dynamic_cast<TControlParent*>(Owner()))
        parent->SetControlTabOrder(FControlWidget, value);
}

// Built on the first call and shared by all controls, so its functions capture nothing and take
// the component as an argument. The qualified call to TComponent::Published gets the base table
// instead of calling this override again.
const TPublishedTable& TWinControl::Published() const
{
    using Value = TPropertyValue;
    static const TPublishedTable table{
        &TComponent::Published(),
        {
            {"Left", [](TComponent& c, const Value& v) { control(c).SetLeft(coordinate(v)); }},
            {"Top", [](TComponent& c, const Value& v) { control(c).SetTop(coordinate(v)); }},
            {"Width", [](TComponent& c, const Value& v) { control(c).SetWidth(coordinate(v)); }},
            {"Height", [](TComponent& c, const Value& v) { control(c).SetHeight(coordinate(v)); }},
            {"ImeName", [](TComponent& c, const Value& v) { control(c).SetImeName(v.AsString()); }},
            {"TabOrder",
             [](TComponent& c, const Value& v) { control(c).SetTabOrder(v.AsInteger()); }},
            {"AccessibleName",
             [](TComponent& c, const Value& v) { control(c).SetAccessibleName(v.AsString()); }},
            {"AccessibleDescription",
             [](TComponent& c, const Value& v) {
                 control(c).SetAccessibleDescription(v.AsString());
             }},
        },
        {}};
    return table;
}
