#pragma once

class QWidget;
struct TPropertyValue;

// What a layout's colour property sets on a control's palette.
enum class TColorUse {
    Face, // Color: the background
    Font, // Font.Color: the text
};

// Sets a layout's colour (a named system or fixed colour, or 0x00BBGGRR) on widget's palette,
// for its children too. A system colour (clBtnFace, clWindowText, ...) is the application
// palette's and is read again whenever that changes, as when the desktop switches between light
// and dark; a fixed colour stays. Roles the layout leaves alone (the fields' background, the
// selection) follow the application palette as they are. Raises the loader's invalid-value error
// for anything else. Main thread.
void SetLayoutColor(QWidget& widget, TColorUse use, const TPropertyValue& value);
