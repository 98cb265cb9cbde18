#pragma once

#include "platform/vcl/components/TComponent.h"
#include "platform/vcl/controls/TControlParent.h"

#include <string>
#include <string_view>

class QWidget;
class TForm;

// A top-level window built from its stored layout. The layout is the resource named after the
// form's class in upper case ("TFORM1" for TForm1); the form loader creates the components it
// lists, owned by the form, applies their stored properties through the published tables, binds
// their events to the form's published methods and calls Loaded on each at the end.
class TForm : public TComponent, public TControlParent {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    DECLARE_CLASS_NAME(TForm)

    // Constructs a form of class T and reads its stored layout. If reading raises, the half-built
    // form is destroyed and the exception passes on.
    template <class T> static T* Create(TComponent* owner)
    {
        T* form = new T(owner);
        try {
            form->ReadLayout();
        } catch (...) {
            delete form;
            throw;
        }
        return form;
    }

    // Reads the layout resource for this form's class. Raises EReadError naming the line for a
    // malformed layout, and passes on what a component's constructor or setter raises.
    void ReadLayout();

    void Show();
    void Close();
    bool Visible() const;

    // Asks the desktop for the user's attention (the window's urgency hint, through the hook
    // askForAttention) when the window is shown but not the active one; the desktop drops the
    // request once the window is activated. Nothing changes in the window itself. Main thread;
    // cannot fail.
    void Alert();
    // Alert, and a desktop notification that shows line (the hook lineArrived), when the window
    // is shown but not the active one. Main thread; cannot fail.
    void Alert(const std::string& line);

    // The window itself; children of the layout are children of this widget.
    QWidget* Widget() const override { return FWidget; }

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    // The window's outer bounds on the screen, frame and title bar included.
    int Left() const;
    void SetLeft(int value);
    int Top() const;
    void SetTop(int value);
    int Width() const;
    void SetWidth(int value);
    int Height() const;
    void SetHeight(int value);

    // The screen resolution and font height the layout was stored for; Loaded scales the layout
    // when the screen's resolution differs.
    int PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int value) { FPixelsPerInch = value; }
    int TextHeight() const { return FTextHeight; }
    void SetTextHeight(int value) { FTextHeight = value; }

    void SetControlTabOrder(QWidget* control, int tabOrder) override;

    void Loaded() override;

    const TPublishedTable& Published() const override;

private:
    void ScaleBy(int numerator, int denominator);

    QWidget* FWidget = nullptr;
    int FPixelsPerInch = 96;
    int FTextHeight = 0;
};
