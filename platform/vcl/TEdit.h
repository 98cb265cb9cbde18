#pragma once

#include "platform/vcl/TComponent.h"

#include <functional>
#include <string>

class QLineEdit;

// Sender, and the character just typed (13 for Enter). A handler may change Key; 0 swallows it.
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

// A single-line edit field. Its text is bytes in the locale's encoding (UTF-8).
class TEdit : public TComponent {
public:
    explicit TEdit(TComponent* owner);
    ~TEdit() override;

    std::string_view ClassName() const override { return "TEdit"; }
    static std::string_view StaticClassName() { return "TEdit"; }

    std::string Text() const;
    void SetText(const std::string& text);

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

    // The place in the form's tab chain; see TForm::SetControlTabOrder.
    int TabOrder() const { return FTabOrder; }
    void SetTabOrder(int value);

    // The longest text the user may enter, in characters; 0 leaves the widget's own limit.
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int value);

    // Selects the whole text whenever the field receives the focus other than by a mouse click.
    bool AutoSelect() const { return FAutoSelect; }
    void SetAutoSelect(bool value) { FAutoSelect = value; }

    TKeyPressEvent OnKeyPress;

    QLineEdit* Widget() const { return FWidget; }

    const TPublishedTable& Published() const override;

private:
    QLineEdit* FWidget = nullptr;
    std::string FImeName;
    int FTabOrder = 0;
    int FMaxLength = 0;
    bool FAutoSelect = true;
};
