#pragma once

#include "platform/vcl/components/TComponent.h"

#include <string>

class QWidget;

// A control with a window of its own on a form: its widget sits at fixed client coordinates of
// the owner's window and takes its place in the owner's tab chain (see TControlParent).
class TWinControl : public TComponent {
public:
    ~TWinControl() override;

    DECLARE_CLASS_NAME(TWinControl)

    // Bounds in the form's client coordinates.
    int Left() const;
    void SetLeft(int value);
    int Top() const;
    void SetTop(int value);
    int Width() const;
    void SetWidth(int value);
    int Height() const;
    void SetHeight(int value);

    // The input method to use; stored only, as input methods here follow the desktop's choice.
    const std::string& ImeName() const { return FImeName; }
    void SetImeName(const std::string& value) { FImeName = value; }

    // What assistive technology (a screen reader) announces for the control: a short name and a
    // sentence on what it is for. Nothing of it is drawn. Main thread; cannot fail.
    std::string AccessibleName() const;
    void SetAccessibleName(const std::string& value);
    std::string AccessibleDescription() const;
    void SetAccessibleDescription(const std::string& value);

    // Gives the control the keyboard focus, as the program's own act. Main thread; cannot fail.
    void SetFocus();

    // The place in the owner's tab chain; see TControlParent::SetControlTabOrder.
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int value);

    const TPublishedTable& Published() const override;

protected:
    // Takes over widget, made by the derived class with ParentWidgetOf(owner) as its parent, and
    // gives it its default bounds.
    TWinControl(TComponent* owner, QWidget* widget, int defaultWidth, int defaultHeight);

    QWidget* ControlWidget() const { return FControlWidget; }

    // The window a control owned by owner sits in: the owner's if it is a TControlParent, or none.
    static QWidget* ParentWidgetOf(TComponent* owner);

private:
    QWidget* FControlWidget = nullptr;
    std::string FImeName;
    int FTabOrder = 0;
};
