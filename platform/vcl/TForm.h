#pragma once

#include "platform/vcl/TComponent.h"

#include <any>
#include <functional>
#include <span>
#include <string>
#include <string_view>

class QWidget;

// A top-level window built from its stored layout. The layout is the resource named after the
// form's class in upper case ("TFORM1" for TForm1); the form loader creates the components it
// lists, owned by the form, applies their stored properties through the published tables, binds
// their events to the form's published methods and calls Loaded on each at the end.
class TForm : public TComponent {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    std::string_view ClassName() const override { return "TForm"; }
    static std::string_view StaticClassName() { return "TForm"; }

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

    // Asks the desktop for the user's attention (the window's urgency hint) when the window is
    // shown but not the active one; the desktop drops the request once the window is activated.
    // Nothing changes in the window itself. Main thread; cannot fail.
    void Alert();
    // Replaces how attention is asked for (tests); an empty function restores the desktop's.
    static void SetAlertRequest(std::function<void(TForm& form)> request);

    // The window itself; children of the layout are children of this widget.
    QWidget* Widget() const { return FWidget; }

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

    // Places a control of this form in the tab chain: the controls whose tab order was set
    // follow each other by ascending tab order, the first one set first among equals.
    void SetControlTabOrder(QWidget* control, int tabOrder);

    void Loaded() override;

    // Published fields: the loader hands each created component to the form by its name.
    // Returns false when the form has no field of that name and class.
    virtual bool SetPublishedField(std::string_view name, TComponent* component);

    // The names of the published fields. The form's code relies on each being set, so a layout
    // that leaves one out is a load error naming it.
    virtual std::span<const std::string_view> PublishedFields() const { return {}; }

    // Published methods: the handler of that name as the event's function type, or an empty any.
    virtual std::any MethodAddress(std::string_view name);

    const TPublishedTable& Published() const override;

private:
    void ScaleBy(int numerator, int denominator);

    QWidget* FWidget = nullptr;
    int FPixelsPerInch = 96;
    int FTextHeight = 0;
};
