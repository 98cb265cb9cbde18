/*
 * Backs a form with a top-level Qt window and turns the form's calls into operations on it.
 * Loading runs in a fixed order: the layout resource is found by class name, its stored values
 * arrive through the published table's setters, and the final load step rescales everything if the
 * screen's resolution differs from the stored one. Sizes are outer sizes, so the window holds the
 * requested one until the frame can be measured. Close, destruction and attention requests pass
 * through callbacks shared by all forms.
 */
#include "platform/vcl/TForm.h"

#include "platform/vcl/Exception.h"
#include "platform/vcl/FormLoader.h"
#include "platform/vcl/Resources.h"
#include "platform/vcl/StoredValues.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

using namespace StoredValues;

namespace {

// The form's window. Until the window manager's frame is known (after the first show), it keeps
// the outer size the form asked for, then shrinks the client area so that the frame fits into it.
class TFormWindow final : public QWidget {
public:
    explicit TFormWindow(TForm& form)
        : FForm(form)
    {
    }

    // While the size is pending, the request itself is reported, because the window's measured
    // geometry does not include a frame yet.
    QSize outerSize() const { return FOuterSizePending ? FOuterSize : frameGeometry().size(); }

    void setOuterSize(const QSize& size)
    {
        // Before the frame is known the client area gets the full outer size. With 400 x 300
        // requested and a frame adding 8 x 30, the later correction brings the client area to 392
        // x 270.
        FOuterSize = size;
        if (FOuterSizePending)
            resize(size);
        else
            resize(size - frameExtent());
    }

    void setControlTabOrder(QWidget* control, int tabOrder)
    {
        // Destroyed controls leave null pointers behind; they must go before the chain is linked
        // below, which passes neighbouring entries to Qt.
        std::erase_if(FTabStops, [](const TabStop& stop) { return stop.control.isNull(); });
        auto it = std::find_if(FTabStops.begin(), FTabStops.end(),
                               [control](const TabStop& stop) { return stop.control == control; });
        if (it == FTabStops.end())
            FTabStops.push_back({control, tabOrder, FNextSerial++});
        else
            it->order = tabOrder;
        // std::sort does not keep equal elements in place, so the serial decides ties. Orders 1,
        // 0, 1 with serials 0, 1, 2 come out as serials 1, 0, 2. A control whose order is set
        // again keeps its first serial.
        std::sort(FTabStops.begin(), FTabStops.end(), [](const TabStop& a, const TabStop& b) {
            return std::tie(a.order, a.serial) < std::tie(b.order, b.serial);
        });
        for (std::size_t i = 1; i < FTabStops.size(); ++i)
            QWidget::setTabOrder(FTabStops[i - 1].control, FTabStops[i].control);
    }

protected:
    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            // Qt's tab chain is a ring, so its idea of the first control on activation is not
            // the first in tab order.
            if (!focusWidget()) {
                if (QWidget* first = firstTabStop())
                    first->setFocus(Qt::ActiveWindowFocusReason);
            }
            // The frame may still be unmeasured at this point, so the events below try again until
            // it is known.
            applyOuterSizeOnceFrameKnown();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
            applyOuterSizeOnceFrameKnown();
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }

    void closeEvent(QCloseEvent* event) override;

private:
    struct TabStop {
        QPointer<QWidget> control;
        int order = 0;
        int serial = 0;
    };

    QWidget* firstTabStop() const
    {
        for (const TabStop& stop : FTabStops) {
            // A control destroyed since the last sort reads as null here and is skipped.
            QWidget* control = stop.control;
            if (control && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus)
                && control->isVisibleTo(this))
                return control;
        }
        return nullptr;
    }

    // What the frame adds in total: left and right borders in the width, title bar and bottom
    // border in the height.
    QSize frameExtent() const { return frameGeometry().size() - size(); }

    void applyOuterSizeOnceFrameKnown()
    {
        if (!FOuterSizePending || !isVisible() || frameExtent().isNull())
            return;
        // Cleared before resizing, since the resize can deliver a Resize event that enters this
        // method again.
        FOuterSizePending = false;
        // A request with a zero or negative side is not applied; the client area stays as it is.
        if (!FOuterSize.isEmpty())
            resize(FOuterSize - frameExtent());
    }

    TForm& FForm;
    // Starts as the widget's default size, so a form whose layout sets only one dimension has a
    // value for the other.
    QSize FOuterSize = size();
    // No frame is known before the window is first shown (and none ever without a window manager).
    bool FOuterSizePending = true;
    std::vector<TabStop> FTabStops;
    int FNextSerial = 0;
};

// One set of callbacks serves all forms; it is created on first use, so it does not depend on the
// initialization order of other statics.
TFormHooks& hooks()
{
    static TFormHooks installed;
    return installed;
}

void TFormWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (hooks().closed)
        hooks().closed(FForm);
}

std::function<void(TForm&)>& alertRequest()
{
    static std::function<void(TForm&)> request;
    return request;
}

// The cast holds because the constructor of TForm creates the widget as a TFormWindow and nothing
// replaces it.
TFormWindow* window(QWidget* widget) { return static_cast<TFormWindow*>(widget); }

constexpr auto form = &PublishedAs<TForm>;

} // namespace

TForm::TForm(TComponent* owner)
    : TComponent(owner)
    , FWidget(new TFormWindow(*this))
{
}

// The destroyed hook runs while the components and the window still exist, but the derived class's
// part is already gone: virtual calls made on the form from there reach TForm's versions.
TForm::~TForm()
{
    if (hooks().destroyed)
        hooks().destroyed(this);
    // The controls delete their widgets while the window they sit in still exists.
    DestroyComponents();
    // The window has no Qt parent, so the form must delete it.
    delete FWidget;
}

// The parameter hides the function of the same name, hence the global qualifier.
void TForm::SetHooks(TFormHooks hooks) { ::hooks() = std::move(hooks); }

// Depends on the virtual ClassName, so it must run after the most derived constructor has
// finished; called from TForm's constructor it would look for "TFORM".
void TForm::ReadLayout()
{
    std::string name(ClassName());
    // Changes only a to z, so the resource name does not vary with the locale.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    const auto layout = FindResource(name);
    if (!layout)
        throw EReadError("Resource " + name + " not found");
    ReadComponentLayout(*this, *layout);
}

void TForm::Show()
{
    FWidget->show();
    FWidget->activateWindow();
}

// Goes through the window's close event, which calls the closed hook. The window is hidden, not
// deleted.
void TForm::Close() { FWidget->close(); }

bool TForm::Visible() const { return FWidget->isVisible(); }

void TForm::Alert()
{
    if (!FWidget->isVisible() || FWidget->isActiveWindow())
        return;
    if (alertRequest())
        alertRequest()(*this);
    else
        QApplication::alert(FWidget);
}

void TForm::SetAlertRequest(std::function<void(TForm& form)> request)
{
    alertRequest() = std::move(request);
}

std::string TForm::Caption() const { return FWidget->windowTitle().toStdString(); }

void TForm::SetCaption(const std::string& caption)
{
    FWidget->setWindowTitle(QString::fromStdString(caption));
}

// A window's position is that of its frame.
int TForm::Left() const { return FWidget->x(); }

void TForm::SetLeft(int value) { FWidget->move(value, FWidget->y()); }

int TForm::Top() const { return FWidget->y(); }

void TForm::SetTop(int value) { FWidget->move(FWidget->x(), value); }

int TForm::Width() const { return window(FWidget)->outerSize().width(); }

// The other dimension is read back as an outer size, so setting width 400 and then height 300
// before the first show leaves 400 x 300 pending.
void TForm::SetWidth(int value) { window(FWidget)->setOuterSize({value, Height()}); }

int TForm::Height() const { return window(FWidget)->outerSize().height(); }

void TForm::SetHeight(int value) { window(FWidget)->setOuterSize({Width(), value}); }

void TForm::SetControlTabOrder(QWidget* control, int tabOrder)
{
    if (control)
        window(FWidget)->setControlTabOrder(control, tabOrder);
}

// Relies on the stored bounds, font and resolution being set already. A resolution of zero or less
// turns scaling off, which also keeps the division in ScaleBy valid.
void TForm::Loaded()
{
    TComponent::Loaded();
    if (FPixelsPerInch <= 0)
        return;
    const int screenPixelsPerInch = FWidget->logicalDpiY();
    if (screenPixelsPerInch != FPixelsPerInch) {
        ScaleBy(screenPixelsPerInch, FPixelsPerInch);
        // Recording the new resolution keeps a second call from scaling again.
        FPixelsPerInch = screenPixelsPerInch;
    }
}

void TForm::ScaleBy(int numerator, int denominator)
{
    // A layout stored for a far lower resolution must not scale its bounds out of Qt's reach.
    const auto scaled = [=](int value) {
        // Computed in double, as the integer product could overflow. From 96 to 120 a width of 150
        // gives 187.5, rounded to 188; clamping comes before rounding so the result fits an int.
        const double exact = static_cast<double>(value) * numerator / denominator;
        return static_cast<int>(
            std::lround(std::clamp<double>(exact, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)));
    };
    window(FWidget)->setOuterSize({scaled(Width()), scaled(Height())});
    for (QWidget* control : FWidget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Child windows such as dialogs are placed in screen coordinates, not in the form's.
        if (control->isWindow())
            continue;
        const QRect bounds = control->geometry();
        control->setGeometry(scaled(bounds.x()), scaled(bounds.y()), scaled(bounds.width()),
                             scaled(bounds.height()));
    }
    QFont font = FWidget->font();
    // Qt reports -1 for a font sized in points, which already follows the screen's resolution.
    if (font.pixelSize() > 0) {
        // Qt rejects a pixel size of zero, which a tiny font could round down to.
        font.setPixelSize(std::max(1, scaled(font.pixelSize())));
        FWidget->setFont(font);
    }
}

// The table is built once and shared by all forms, so its setters capture nothing and receive the
// form as an argument.
const TPublishedTable& TForm::Published() const
{
    using Value = TPropertyValue;
    static const TPublishedTable table{
        &TComponent::Published(),
        {
            {"Left", [](TComponent& c, const Value& v) { form(c).SetLeft(coordinate(v)); }},
            {"Top", [](TComponent& c, const Value& v) { form(c).SetTop(coordinate(v)); }},
            {"Width", [](TComponent& c, const Value& v) { form(c).SetWidth(coordinate(v)); }},
            {"Height", [](TComponent& c, const Value& v) { form(c).SetHeight(coordinate(v)); }},
            {"Caption", [](TComponent& c, const Value& v) { form(c).SetCaption(v.AsString()); }},
            {"Color",
             [](TComponent& c, const Value& v) {
                 setPaletteColor(form(c).Widget(), {QPalette::Window}, colorValue(v));
             }},
            {"Font.Charset", [](TComponent&, const Value& v) { checkCharset(v); }},
            {"Font.Color",
             [](TComponent& c, const Value& v) {
                 setPaletteColor(form(c).Widget(), {QPalette::WindowText, QPalette::Text},
                                 colorValue(v));
             }},
            {"Font.Height",
             [](TComponent& c, const Value& v) {
                 setFontHeight(form(c).Widget(), v.AsIntegerIn(-kMaxFontHeight, kMaxFontHeight));
             }},
            {"Font.Name",
             [](TComponent& c, const Value& v) { setFontName(form(c).Widget(), v.AsString()); }},
            {"Font.Style",
             [](TComponent& c, const Value& v) { setFontStyle(form(c).Widget(), v); }},
            // Only checked: no creation or destruction event is bound to a form here.
            {"OldCreateOrder",
             [](TComponent&, const Value& v) { static_cast<void>(v.AsBoolean()); }},
            {"PixelsPerInch",
             [](TComponent& c, const Value& v) { form(c).SetPixelsPerInch(v.AsInteger()); }},
            {"TextHeight",
             [](TComponent& c, const Value& v) { form(c).SetTextHeight(v.AsInteger()); }},
        },
        {}};
    return table;
}
