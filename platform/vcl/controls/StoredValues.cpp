// Stored property values as the layouts hold them, turned into what Qt shows: coordinates, fonts
// and scroll styles. Colours, which follow the desktop's palette, are LayoutColors.cpp's.

#include "platform/vcl/controls/StoredValues_p.h"

#include <QFontMetrics>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

int mulDiv(int value, int numerator, int denominator)
{
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

} // namespace

namespace StoredValues {

// Qt takes sizes up to QWIDGETSIZE_MAX; positions far beyond it overflow its rectangles.
int coordinate(const TPropertyValue& value)
{
    return value.AsIntegerIn(-QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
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
