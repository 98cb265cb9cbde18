#pragma once

#include "platform/vcl/controls/TWinControl.h"

#include <exception>
#include <functional>
#include <string>

class QLineEdit;
class QMenu;

// Sender, and the character just typed (13 for Enter). A handler may change Key; 0 swallows it.
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

// A single-line edit field. Its text is bytes in the locale's encoding (UTF-8).
class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* owner);

    DECLARE_CLASS_NAME(TEdit)

    std::string Text() const;
    void SetText(const std::string& text);

    // The longest text the user may enter, in characters; 0 leaves the widget's own limit.
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int value);

    // Selects the whole text whenever the field receives the focus other than by a mouse click.
    bool AutoSelect() const { return FAutoSelect; }
    void SetAutoSelect(bool value) { FAutoSelect = value; }

    TKeyPressEvent OnKeyPress;

    QLineEdit* Widget() const;

    // Adds entries each time the field's context menu opens, below the standard ones and below
    // those added before. Main thread.
    void AddContextMenuEntries(std::function<void(QMenu& menu)> entries);

    const TPublishedTable& Published() const override;

private:
    int FMaxLength = 0;
    bool FAutoSelect = true;
};
