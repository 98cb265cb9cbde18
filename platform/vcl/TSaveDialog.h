#pragma once

#include <functional>
#include <optional>
#include <string>

class TForm;

// The desktop's standard dialog in which the user chooses a file to save to.
class TSaveDialog {
public:
    // Replaces the dialog (tests): chooser sees the dialog as it would open and returns the file
    // the user chose, or nothing for Cancel. An empty function restores the desktop's dialog.
    using TChooser = std::function<std::optional<std::string>(const TSaveDialog& dialog)>;
    static void SetChooser(TChooser chooser);

    std::string Title;
    // The file the dialog suggests, and after Execute the one chosen (a full path).
    std::string FileName;
    // What the dialog lists, in Qt's form: "Text files (*.txt);;All files (*)".
    std::string Filter;

    // Shows the dialog, modal over owner (or over nothing), and returns true when the user chose
    // a file. The desktop's dialog asks itself before an existing file is replaced. Messages are
    // dispatched while it is open, so the chat goes on. Main thread; cannot fail.
    bool Execute(TForm* owner);
};
