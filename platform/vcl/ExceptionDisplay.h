#pragma once

#include <string>

// The modal error box: caption, text, a stop icon and one OK button. While it is open the main
// window takes no input and posted messages are still dispatched. Ctrl+C copies its caption and
// text to the clipboard.
void ShowExceptionBox(const std::string& caption, const std::string& text);
