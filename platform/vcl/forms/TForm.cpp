/*
 * Joins a form component to its top-level window: caption, position and visibility go straight to
 * the window, while sizes go through its outer size. ReadLayout finds the stored layout by class
 * name and has the loader fill in the form through the published table; Loaded then scales the
 * result to the screen's resolution. Closing, destruction and calls for the user's attention are
 * reported through library hooks.
 */
#include "platform/vcl/forms/TForm.h"

#include "platform/vcl/components/Exception.h"
#include "platform/vcl/forms/FormLoader.h"
#include "platform/vcl/controls/LayoutColors_p.h"
#include "platform/vcl/forms/Resources.h"
#include "platform/vcl/controls/StoredValues_p.h"
#include "platform/vcl/forms/TFormWindow_p.h"
#include "platform/vcl/components/TLibraryHooks_p.h"

#include <QCloseEvent>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace StoredValues;

// Every close is accepted, so the window always goes; the hook runs while Qt is still handling the
// close.
void TFormWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    CallHook<&TLibraryHooks::formClosed>(FForm);
}

namespace {

// An unchecked cast, valid only for a form's own FWidget, which the constructor makes as a
// TFormWindow.
TFormWindow* window(QWidget* widget) { return static_cast<TFormWindow*>(widget); }

constexpr auto form = &PublishedAs<TForm>;

} // namespace

TForm::TForm(TComponent* owner)
    : TComponent(owner)
    , FWidget(new TFormWindow(*this))
{
}

TForm::~TForm()
{
    // Told first, while the form still has its window and controls.
    CallHook<&TLibraryHooks::formDestroyed>(this);
    // The controls delete their widgets while the window they sit in still exists.
    DestroyComponents();
    delete FWidget;
}

// Resources are found under the class name in ASCII capitals, so TForm1 looks for TFORM1; a layout
// has to be registered in that spelling.
void TForm::ReadLayout()
{
    std::string name(ClassName());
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

void TForm::Close() { FWidget->close(); }

bool TForm::Visible() const { return FWidget->isVisible(); }

// Does nothing for a hidden window or for the one the user is already working in.
void TForm::Alert()
{
    if (!FWidget->isVisible() || FWidget->isActiveWindow())
        return;
    CallHook<&TLibraryHooks::askForAttention>(*this);
}

void TForm::Alert(const std::string& line)
{
    // Checked here as well, because Alert returns without saying whether it acted, and the line
    // must not be reported when it did not.
    if (!FWidget->isVisible() || FWidget->isActiveWindow())
        return;
    Alert();
    CallHook<&TLibraryHooks::lineArrived>(*this, line);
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

// Sets both dimensions at once, so the other one is read back first and kept.
void TForm::SetWidth(int value) { window(FWidget)->setOuterSize({value, Height()}); }

int TForm::Height() const { return window(FWidget)->outerSize().height(); }

void TForm::SetHeight(int value) { window(FWidget)->setOuterSize({Width(), value}); }

// A control whose widget Qt has already deleted passes null, which is ignored.
void TForm::SetControlTabOrder(QWidget* control, int tabOrder)
{
    if (control)
        window(FWidget)->setControlTabOrder(control, tabOrder);
}

// Runs after the layout's components have got their Loaded, so their stored bounds are in place. A
// form stored at 96 pixels per inch and shown at 120 grows by 120/96: a width of 400 becomes 500.
// Zero or less means no stored resolution, and nothing is scaled.
void TForm::Loaded()
{
    TComponent::Loaded();
    if (FPixelsPerInch <= 0)
        return;
    const int screenPixelsPerInch = FWidget->logicalDpiY();
    if (screenPixelsPerInch != FPixelsPerInch) {
        ScaleBy(screenPixelsPerInch, FPixelsPerInch);
        // Records the resolution the bounds now fit, so another Loaded at the same resolution does
        // not scale them twice.
        FPixelsPerInch = screenPixelsPerInch;
    }
}

// Scales the window, its direct child widgets and a font set in pixels by numerator/denominator;
// denominator must not be 0.
void TForm::ScaleBy(int numerator, int denominator)
{
    // A layout stored for a far lower resolution must not scale its bounds out of Qt's reach.
    const auto scaled = [=](int value) {
        // Computed in double, so the product cannot overflow an int. It is then limited and
        // rounded to the nearest pixel: 75 at 120/96 is 93.75 and becomes 94.
        const double exact = static_cast<double>(value) * numerator / denominator;
        return static_cast<int>(
            std::lround(std::clamp<double>(exact, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)));
    };
    window(FWidget)->setOuterSize({scaled(Width()), scaled(Height())});
    for (QWidget* control : FWidget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A child that is a window of its own, such as a dialog, has screen coordinates and is
        // left alone.
        if (control->isWindow())
            continue;
        const QRect bounds = control->geometry();
        control->setGeometry(scaled(bounds.x()), scaled(bounds.y()), scaled(bounds.width()),
                             scaled(bounds.height()));
    }
    QFont font = FWidget->font();
    // Qt reports -1 for a font set in points, which already follows the screen's resolution.
    if (font.pixelSize() > 0) {
        // Qt requires a pixel size above zero, so a strong reduction stops at 1.
        font.setPixelSize(std::max(1, scaled(font.pixelSize())));
        FWidget->setFont(font);
    }
}

const TPublishedTable& TForm::Published() const
{
    using Value = TPropertyValue;
    // One table for all forms, built on the first call. The colors go to the window's layout
    // colors, the font entries act on the widget, and Font.Charset is checked without being
    // stored.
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
                 window(form(c).Widget())->layoutColors().Set(TColorUse::Face, v);
             }},
            {"Font.Charset", [](TComponent&, const Value& v) { checkCharset(v); }},
            {"Font.Color",
             [](TComponent& c, const Value& v) {
                 window(form(c).Widget())->layoutColors().Set(TColorUse::Font, v);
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
