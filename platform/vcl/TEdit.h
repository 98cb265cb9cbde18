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

    TKeyPressEvent OnKeyPress;

    QLineEdit* Widget() const { return FWidget; }

    const TPublishedTable& Published() const override;

private:
    QLineEdit* FWidget = nullptr;
};
