#pragma once

#include <optional>
#include <string>

class QWidget;

// The desktop's standard dialog in which the user chooses a file to save to, modal over parent
// (or over nothing), showing title, suggesting fileName and listing what filter lets through (in
// Qt's form: "Text files (*.txt);;All files (*)"). The dialog asks itself before an existing file
// is replaced. Returns the chosen file's full path, or nothing for Cancel. Messages are
// dispatched while it is open. Main thread; cannot fail.
std::optional<std::string> ChooseFileToSave(QWidget* parent, const std::string& title,
                                            const std::string& fileName, const std::string& filter);
