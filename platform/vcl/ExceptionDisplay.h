#pragma once

#include <string>

class QWidget;

// The modal error box: caption, text, a stop icon and one OK button. While it is open blocked
// (the main window, or null for none) takes no input, and posted messages are still dispatched.
// Ctrl+C copies its caption and text to the clipboard. Without a GUI application the text goes to
// stderr. Main thread; returns when the box is closed.
void ShowExceptionBox(const std::string& caption, const std::string& text, QWidget* blocked);
