/*
 * Turns a layout's stored colour into palette entries on a widget, and keeps those taken from the
 * application palette up to date. TLayoutColors::Set converts the value, writes it to the roles of
 * the chosen use, and tells the follower which of them came from a system colour. The follower
 * then waits for the application palette to change and writes the recorded roles again.
 */
#include "platform/vcl/controls/LayoutColors_p.h"

#include "platform/vcl/components/TPublished.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// A colour of the application palette.
struct SystemColor {
    QPalette::ColorRole role;
    QPalette::ColorGroup group = QPalette::Active;

    QColor current() const { return QGuiApplication::palette().color(group, role); }
};

// The colour to show now and, for a system colour only, where to read it again later.
struct LayoutColor {
    QColor color;
    std::optional<SystemColor> system;
};

// A colour as the layout stores it: a named system or fixed colour, or 0x00BBGGRR.
LayoutColor colorValue(const TPropertyValue& value)
{
    if (value.kind == TPropertyValue::Kind::Integer) {
        if (value.integer < 0 || value.integer > 0xFFFFFF)
            RaiseInvalidPropertyValue();
        const auto bgr = static_cast<unsigned>(value.integer);
        // Red is the lowest byte: 0x0000FF gives red 255, and 0xFF0000 gives blue 255. The fixed
        // colours below are QRgb values, with red in the highest of the three bytes.
        return {QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF), std::nullopt};
    }
    static const std::map<std::string, QRgb, std::less<>> kFixedColors{
        {"clBlack", 0x000000}, {"clMaroon", 0x800000},  {"clGreen", 0x008000},
        {"clOlive", 0x808000}, {"clNavy", 0x000080},    {"clPurple", 0x800080},
        {"clTeal", 0x008080},  {"clGray", 0x808080},    {"clSilver", 0xC0C0C0},
        {"clRed", 0xFF0000},   {"clLime", 0x00FF00},    {"clYellow", 0xFFFF00},
        {"clBlue", 0x0000FF},  {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},
        {"clWhite", 0xFFFFFF},
    };
    static const std::map<std::string, SystemColor, std::less<>> kSystemColors{
        {"clBtnFace", {QPalette::Button}},
        {"clBtnText", {QPalette::ButtonText}},
        {"clWindow", {QPalette::Base}},
        {"clWindowText", {QPalette::Text}},
        {"clHighlight", {QPalette::Highlight}},
        {"clHighlightText", {QPalette::HighlightedText}},
        {"clGrayText", {QPalette::Text, QPalette::Disabled}},
    };
    const std::string& name = value.AsIdentifier();
    if (auto it = kFixedColors.find(name); it != kFixedColors.end())
        return {QColor(it->second), std::nullopt};
    if (auto it = kSystemColors.find(name); it != kSystemColors.end())
        return {it->second.current(), it->second};
    // A name in neither table raises, as does a value that is no identifier, through AsIdentifier.
    RaiseInvalidPropertyValue();
}

std::vector<QPalette::ColorRole> rolesOf(TColorUse use)
{
    if (use == TColorUse::Face)
        return {QPalette::Window};
    // Widgets differ in the role they draw text with: a label uses WindowText, an entry field
    // Text. Setting both serves either kind.
    return {QPalette::WindowText, QPalette::Text};
}

} // namespace

// Sits on a widget whose palette has system colours from a layout and sets them again from the
// application palette when that changes. A child of the widget, so it goes with it.
class SystemColorFollower final : public QObject {
public:
    explicit SystemColorFollower(QWidget& widget)
        : QObject(&widget)
        , FWidget(widget)
    {
        widget.installEventFilter(this);
    }

    void set(QPalette::ColorRole role, const std::optional<SystemColor>& system)
    {
        // A fixed colour that replaces a system one must drop the role here, or the next palette
        // change would overwrite it.
        if (system)
            FFollowed[role] = *system;
        else
            FFollowed.erase(role);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // setPalette below sends the widget a PaletteChange, which is another event type, so the
        // update does not trigger itself.
        if (watched == &FWidget && event->type() == QEvent::ApplicationPaletteChange
            && !FFollowed.empty()) {
            QPalette palette = FWidget.palette();
            for (const auto& [role, system] : FFollowed)
                palette.setColor(role, system.current());
            FWidget.setPalette(palette);
        }
        // The event is passed on, so the widget still does its own handling of the change.
        return false;
    }

private:
    QWidget& FWidget;
    std::map<QPalette::ColorRole, SystemColor> FFollowed;
};

void TLayoutColors::Set(TColorUse use, const TPropertyValue& value)
{
    // This raises on a bad value before the palette or the follower is touched, so the earlier
    // colours stay.
    const LayoutColor color = colorValue(value);
    QPalette palette = FWidget.palette();
    // A widget with only fixed colours gets no follower. Once there is one, fixed colours go to it
    // too, as an empty system that clears the role.
    if (!FFollower && color.system)
        FFollower = new SystemColorFollower(FWidget);
    for (QPalette::ColorRole role : rolesOf(use)) {
        palette.setColor(role, color.color);
        if (FFollower)
            FFollower->set(role, color.system);
    }
    FWidget.setPalette(palette);
}
