#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

class TForm;
class TSaveDialog;

// What the class library's classes call above themselves: the application object, and the
// desktop services it holds. The application object makes its whole set as it is built and holds
// it; the newest application object's set is the one in force (TApplication::SetHooks puts another
// whole set in its place, for tests). Any of them may be empty, and then nothing happens (see
// each). All are called on the main thread.
struct TLibraryHooks {
    // The user or the program closed the form's window.
    std::function<void(TForm& form)> formClosed;
    // The form is being destroyed; it must not be used afterwards.
    std::function<void(TForm* form)> formDestroyed;
    // Asks the desktop for the user's attention to the form's window (TForm::Alert).
    std::function<void(TForm& form)> askForAttention;
    // A line arrived while the user was in another window (TForm::Alert with a line): for the
    // desktop's notification.
    std::function<void(TForm& form, const std::string& line)> lineArrived;
    // Shows what escaped the program's code that a control ran for the user's own act (a key
    // handler, a menu command; see HandOnControlError in TLibraryHooks_p.h); it may throw, and
    // what it throws is reported as a Qt warning instead of reaching Qt's event loop. Empty, the
    // error goes to HandleDispatchException.
    std::function<void(std::exception_ptr error)> controlError;
    // The file the user chooses in the save dialog, modal over owner (or over nothing), or
    // nothing for Cancel (TSaveDialog::Execute). Empty, nothing is chosen.
    std::function<std::optional<std::string>(const TSaveDialog& dialog, TForm* owner)>
        chooseFileToSave;
};
