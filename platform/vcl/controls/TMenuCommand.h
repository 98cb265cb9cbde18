#pragma once

#include "platform/vcl/components/TNotifyEvent.h"

#include <functional>
#include <string>

// A command the program adds to a control's context menu.
struct TMenuCommand {
    std::string Caption;
    // A key sequence in its portable text form ("Ctrl+S") that runs the command anywhere in the
    // control's window, shown beside the caption; empty for none.
    std::string ShortCut;
    // Runs on the main thread with the control as Sender. What it raises is shown by the
    // application object, as for a key handler.
    TNotifyEvent OnClick;
    // Makes the entry a check entry, checked when it returns true; asked each time the menu
    // opens. Empty for a plain command.
    std::function<bool()> Checked;
    // A state shown after the caption, in parentheses ("paused: No space left on device"), asked
    // each time the menu opens; empty, or returning an empty text, for none.
    std::function<std::string()> State;
};
