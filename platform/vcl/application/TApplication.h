#pragma once

#include "platform/vcl/components/TComponent.h"
#include "platform/vcl/components/TLibraryHooks.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class DesktopNotifier;
class Exception;
class TFileSaver;
class TNotificationSwitch;
class TUserSettings;
class QApplication;
class TForm;

// The names the desktop and the user's configuration know the program by. An empty one leaves
// Qt's as it is (the program file's name for the application).
struct TApplicationNames {
    // The application's name: the notifications' sender, the settings file's name.
    std::string Application;
    // The organisation's: the folder of the user's settings.
    std::string Organization;
    // The desktop entry's, without ".desktop"; the program's icon carries it too.
    std::string DesktopFile;
};

// Shows one error: caption, text and the reason under it (empty for none) as they are to appear.
// The real one is the modal error box; tests put a recorder in its place.
using TExceptionReasonBox = std::function<void(const std::string& caption, const std::string& text,
                                               const std::string& reason)>;
// The same for a recorder that keeps caption and text alone.
using TExceptionBox = std::function<void(const std::string& caption, const std::string& text)>;

// The application object: the program's message loop over the main thread's event queue, its
// main window, its title, and the place where every exception that escapes the processing of a
// message is shown.
class TApplication : public TComponent {
public:
    // The program's application object: starts Qt's GUI application for the program's command
    // line, which loses Qt's own options (-platform wayland), under the program's names, then
    // loads the user's settings (UserSettings.h), which it finds under those names, and lets
    // SIGTERM and SIGINT close the main form as the user would (TerminationSignals.h). When no
    // window can be opened it says so in one line on stderr, naming the platform plugin or the
    // display asked for and Qt's reason, and ends the program with exit code 1. The library reads
    // the names back (QCoreApplication::applicationName, desktopFileName, a default QSettings). It
    // installs the class library's hooks (TLibraryHooks.h).
    TApplication(int& argc, char** argv, const TApplicationNames& names);
    // An application object on the GUI application that already runs (tests, benchmarks); the
    // settings are read when first asked for, and the signals keep their action.
    explicit TApplication(const TApplicationNames& names = {});
    ~TApplication() override;

    DECLARE_CLASS_NAME(TApplication)

    // The class library's optional start-up hook; nothing to do here.
    void Initialize() {}

    // Creates a form of class TFormClass, owned by the application, into reference. The first
    // form created becomes the main window. reference is null again if construction raises.
    template <class TFormClass> void CreateForm(TFormClass*& reference)
    {
        reference = nullptr;
        TFormClass* form = TFormClass::template Create<TFormClass>(this);
        reference = form;
        if (!FMainForm)
            FMainForm = form;
    }

    // Shows the main window and dispatches messages until the application terminates.
    void Run();

    // Dispatches every message waiting now and returns. An exception that escapes a window's
    // message here leaves through this call (the first one; those after it are shown); one that
    // escapes a control's key event is shown at once. A quit request met here is only recorded.
    void ProcessMessages();

    // Waits for the next message (without spinning) and dispatches what has arrived.
    void HandleMessage();
    // The same, but waits no longer than until deadline; returns at once once it has passed.
    void HandleMessage(std::chrono::steady_clock::time_point deadline);

    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }

    // Shows the exception with the exception display (EAbort silently not); the loop goes on.
    void HandleException(std::exception_ptr error);
    void ShowException(const Exception& error);

    TForm* MainForm() const { return FMainForm; }

    // The desktop services the application object holds, for the program's code that uses them
    // (UserSettings.h, Notifications.h, FileSave.h). Main thread.
    TUserSettings& Settings() { return *FSettings; }
    TNotificationSwitch& Notifications() { return *FNotifications; }
    TFileSaver& FileSaver() { return *FFileSaver; }

    // The program file's name without directory and without everything from its first ".", with
    // the first character as stored and the others in lower case.
    std::string Title() const;
    static std::string TitleFromFileName(const std::string& path);

    // The text the error box shows for a message: a period is added when the message is not empty
    // and its last character is above "." (for a multibyte character, its lead byte).
    static std::string ExceptionText(const std::string& message);

    // Replaces the error box; an empty function restores the real one.
    void SetExceptionBox(TExceptionReasonBox box) { FExceptionBox = std::move(box); }
    void SetExceptionBox(TExceptionBox box);

    // The hooks the class library's classes call: the application's own set, installed as it
    // was built, or the set SetHooks put in its place. Replace the whole set (tests): take this
    // one, change what the test stands in for, and install it. Main thread.
    const TLibraryHooks& Hooks() const { return FHooks; }
    void SetHooks(TLibraryHooks hooks);

private:
    explicit TApplication(std::unique_ptr<QApplication> qt);
    // The application's own hooks, to the application object and its desktop services.
    TLibraryHooks OwnHooks();
    using Deadline = std::chrono::steady_clock::time_point;
    void Pump(bool wait, Deadline deadline = Deadline::max());
    // A pump that the program's code asked for: its depth is counted while it runs, and an
    // exception held back from a message inside it leaves through it afterwards.
    void PumpForProgram(bool wait, Deadline deadline);
    // Closing the main form ends the loop; a form going away stops being the main window.
    void FormClosed(TForm& form);
    void FormDestroyed(TForm* form);
    void DispatchException(std::exception_ptr error);

    // Declared first so that it goes last: the forms need Qt while they are destroyed.
    std::unique_ptr<QApplication> FQt;
    // The user's settings (Settings()); destroyed after the forms, it waits for the writes they
    // asked for.
    std::unique_ptr<TUserSettings> FSettings;
    // Whether the forms' desktop notifications are on, over the settings.
    std::unique_ptr<TNotificationSwitch> FNotifications;
    // The forms' desktop notifications; they need the session bus and so Qt.
    std::unique_ptr<DesktopNotifier> FNotifier;
    // The saves asked for; it goes before the settings and Qt, waiting for the one under way.
    std::unique_ptr<TFileSaver> FFileSaver;
    TLibraryHooks FHooks;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    // Nesting of ProcessMessages/HandleMessage calls made by the program's own code; an
    // exception that escapes a message inside one of them leaves through that call.
    int FPumpDepth = 0;
    std::exception_ptr FPendingException;
    TExceptionReasonBox FExceptionBox;
};

// The program's one application object; set while a TApplication exists.
extern TApplication* Application;
