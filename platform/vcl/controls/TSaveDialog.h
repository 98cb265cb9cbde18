#pragma once

#include <string>

class TForm;

// The desktop's standard dialog in which the user chooses a file to save to.
class TSaveDialog {
public:
    std::string Title;
    // The file the dialog suggests, and after Execute the one chosen (a full path).
    std::string FileName;
    // What the dialog lists, in Qt's form: "Text files (*.txt);;All files (*)".
    std::string Filter;

    // Shows the dialog (the hook chooseFileToSave, TLibraryHooks.h), modal over owner (or over
    // nothing), and returns true when the user chose a file. The desktop's dialog asks itself
    // before an existing file is replaced. Messages are dispatched while it is open, so the chat
    // goes on. Main thread; cannot fail.
    bool Execute(TForm* owner);
};
