#pragma once

// The converters for stored property values that the published tables of the forms and controls
// share (colours: LayoutColors_p.h). Private to the class library. Main thread; a value of the
// wrong kind or out of range raises through RaiseInvalidPropertyValue.

#include "platform/vcl/components/TPublished.h"
#include "platform/vcl/controls/TScrollStyle.h"

#include <string>

class QWidget;

namespace StoredValues {

// The tallest font a layout may ask for: the font engines draw no larger size, and within it the
// height's sign can be turned without overflow.
constexpr int kMaxFontHeight = 0xFFFF;

int coordinate(const TPropertyValue& value);
void setFontHeight(QWidget* widget, int height);
void setFontName(QWidget* widget, const std::string& name);
void setFontStyle(QWidget* widget, const TPropertyValue& value);
void checkCharset(const TPropertyValue& value);
TScrollStyle scrollStyle(const TPropertyValue& value);

} // namespace StoredValues
