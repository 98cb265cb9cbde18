#pragma once

class QWidget;

// What a control needs of the component that owns it: the window it sits in and that window's
// tab chain. A form is one; a control owned by anything else has no window. Main thread.
class TControlParent {
public:
    // The window whose children the owned controls' widgets are.
    virtual QWidget* Widget() const = 0;

    // Places a control of this window in the tab chain: the controls whose tab order was set
    // follow each other by ascending tab order, the first one set first among equals.
    virtual void SetControlTabOrder(QWidget* control, int tabOrder) = 0;

protected:
    ~TControlParent() = default;
};
