// Stored property values as the layouts hold them, turned into what Qt shows: coordinates,
// colours, fonts and scroll styles.

#include "platform/vcl/StoredValues.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace {

int mulDiv(int value, int numerator, int denominator)
{
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

QColor systemColor(QPalette::ColorRole role, QPalette::ColorGroup group = QPalette::Active)
{
    return QGuiApplication::palette().color(group, role);
}

} // namespace

namespace StoredValues {

// Qt takes sizes up to QWIDGETSIZE_MAX; positions far beyond it overflow its rectangles.
int coordinate(const TPropertyValue& value)
{
    return value.AsIntegerIn(-QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// A colour as the layout stores it: a named system or fixed colour, or 0x00BBGGRR.
QColor colorValue(const TPropertyValue& value)
{
    if (value.kind == TPropertyValue::Kind::Integer) {
        if (value.integer < 0 || value.integer > 0xFFFFFF)
            RaiseInvalidPropertyValue();
        const auto bgr = static_cast<unsigned>(value.integer);
        return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    }
    static const std::map<std::string, QRgb, std::less<>> kFixedColors{
        {"clBlack", 0x000000}, {"clMaroon", 0x800000},  {"clGreen", 0x008000},
        {"clOlive", 0x808000}, {"clNavy", 0x000080},    {"clPurple", 0x800080},
        {"clTeal", 0x008080},  {"clGray", 0x808080},    {"clSilver", 0xC0C0C0},
        {"clRed", 0xFF0000},   {"clLime", 0x00FF00},    {"clYellow", 0xFFFF00},
        {"clBlue", 0x0000FF},  {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},
        {"clWhite", 0xFFFFFF},
    };
    const std::string& name = value.AsIdentifier();
    if (auto it = kFixedColors.find(name); it != kFixedColors.end())
        return QColor(it->second);
    if (name == "clBtnFace")
        return systemColor(QPalette::Button);
    if (name == "clBtnText")
        return systemColor(QPalette::ButtonText);
    if (name == "clWindow")
        return systemColor(QPalette::Base);
    if (name == "clWindowText")
        return systemColor(QPalette::Text);
    if (name == "clHighlight")
        return systemColor(QPalette::Highlight);
    if (name == "clHighlightText")
        return systemColor(QPalette::HighlightedText);
    if (name == "clGrayText")
        return systemColor(QPalette::Text, QPalette::Disabled);
    RaiseInvalidPropertyValue();
}

void setPaletteColor(QWidget* widget, std::initializer_list<QPalette::ColorRole> roles,
                     const QColor& color)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : roles)
        palette.setColor(role, color);
    widget->setPalette(palette);
}

// A negative height is the character height without internal leading, which is Qt's pixel size;
// a positive one includes the leading, so the pixel size is scaled down to make the line fit.
void setFontHeight(QWidget* widget, int height)
{
    if (height == 0)
        return;
    QFont font = widget->font();
    if (height < 0) {
        font.setPixelSize(-height);
    } else {
        font.setPixelSize(height);
        const int lineHeight = QFontMetrics(font).height();
        if (lineHeight > height)
            font.setPixelSize(std::max(1, mulDiv(height, height, lineHeight)));
    }
    widget->setFont(font);
}

void setFontName(QWidget* widget, const std::string& name)
{
    QFont font = widget->font();
    font.setFamily(QString::fromStdString(name));
    // A family this system lacks falls back to the default sans-serif face.
    font.setStyleHint(QFont::SansSerif);
    widget->setFont(font);
}

void setFontStyle(QWidget* widget, const TPropertyValue& value)
{
    if (value.kind != TPropertyValue::Kind::Set)
        RaiseInvalidPropertyValue();
    QFont font = widget->font();
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    for (const std::string& style : value.elements) {
        if (style == "fsBold")
            font.setBold(true);
        else if (style == "fsItalic")
            font.setItalic(true);
        else if (style == "fsUnderline")
            font.setUnderline(true);
        else if (style == "fsStrikeOut")
            font.setStrikeOut(true);
        else
            RaiseInvalidPropertyValue();
    }
    widget->setFont(font);
}

// Text here is UTF-8 whatever the stored character set, so it is only checked.
void checkCharset(const TPropertyValue& value)
{
    if (value.kind == TPropertyValue::Kind::Integer && value.integer >= 0 && value.integer <= 255)
        return;
    const std::string& name = value.AsIdentifier();
    if (!name.ends_with("_CHARSET"))
        RaiseInvalidPropertyValue();
}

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

} // namespace StoredValues
