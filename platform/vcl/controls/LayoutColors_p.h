#pragma once

class QWidget;
class SystemColorFollower;
struct TPropertyValue;

// What a layout's colour property sets on a control's palette.
enum class TColorUse {
    Face, // Color: the background
    Font, // Font.Color: the text
};

// The colours a layout gives one widget. Its owner keeps it beside the widget, which must
// outlive it. Main thread.
class TLayoutColors {
public:
    explicit TLayoutColors(QWidget& widget)
        : FWidget(widget)
    {
    }
    TLayoutColors(const TLayoutColors&) = delete;
    TLayoutColors& operator=(const TLayoutColors&) = delete;

    // Sets a layout's colour (a named system or fixed colour, or 0x00BBGGRR) on the widget's
    // palette, for its children too. A system colour (clBtnFace, clWindowText, ...) is the
    // application palette's and is read again whenever that changes, as when the desktop
    // switches between light and dark; a fixed colour stays. Roles the layout leaves alone (the
    // fields' background, the selection) follow the application palette as they are. Raises the
    // loader's invalid-value error for anything else.
    void Set(TColorUse use, const TPropertyValue& value);

private:
    QWidget& FWidget;
    // Made with the first system colour; a child of the widget, so it goes with it.
    SystemColorFollower* FFollower = nullptr;
};
