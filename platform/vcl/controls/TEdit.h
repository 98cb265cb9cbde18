#pragma once

#include "platform/vcl/controls/TMenuCommand.h"
#include "platform/vcl/controls/TWinControl.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

class QLineEdit;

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

    // Adds command to the field's context menu, after those added before in its place (above or
    // below the standard entries), and its key to the field's window. Main thread; cannot fail.
    void AddMenuCommand(TMenuCommand command);

    // The texts the field offers with the standard completer: as the user types, those that
    // begin with the text, in any case; on Down, when none show, all of them; in the order given.
    // None until set. Setting them again changes what shows from then on. Main thread.
    std::vector<std::string> Suggestions() const;
    void SetSuggestions(const std::vector<std::string>& suggestions);

    const TPublishedTable& Published() const override;

private:
    int FMaxLength = 0;
    bool FAutoSelect = true;
};
