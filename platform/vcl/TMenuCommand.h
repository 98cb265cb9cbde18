#pragma once

#include "platform/vcl/TNotifyEvent.h"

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
};
