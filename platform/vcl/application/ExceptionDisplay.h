#pragma once

#include <string>

class QWidget;

// The modal error box: caption, text, under it the informative text (when there is one), a stop
// icon and one OK button. Screen readers read both texts. While it is open blocked (the main
// window, or null for none) takes no input, and posted messages are still dispatched. Ctrl+C
// copies its caption and texts to the clipboard. Without a GUI application the texts go to
// stderr. Main thread; returns when the box is closed.
void ShowExceptionBox(const std::string& caption, const std::string& text,
                      const std::string& informative, QWidget* blocked);
// The same without an informative text.
void ShowExceptionBox(const std::string& caption, const std::string& text, QWidget* blocked);
