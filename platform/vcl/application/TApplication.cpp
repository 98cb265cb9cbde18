#include "platform/vcl/application/TApplication.h"

#include "platform/messages/Messages.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/CommandLine.h"
#include "platform/desktop/DesktopNotifier.h"
#include "platform/desktop/FileSave.h"
#include "platform/desktop/Notifications.h"
#include "platform/desktop/QtTranslations.h"
#include "platform/desktop/SaveFileDialog.h"
#include "platform/desktop/TerminationSignals.h"
#include "platform/desktop/UserSettings.h"
#include "platform/vcl/components/Exception.h"
#include "platform/vcl/application/ExceptionDisplay.h"
#include "platform/vcl/forms/TForm.h"
#include "platform/vcl/components/TLibraryHooks_p.h"
#include "platform/vcl/controls/TSaveDialog.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <optional>
#include <string>

TApplication* Application = nullptr;

namespace {

constexpr int kNoDisplayExitCode = 1;

// Qt's own messages while the platform starts; shown only if start-up gets past that point.
QStringList heldMessages;
// Qt's explanations of why its platform could not start.
QStringList platformReasons;
QByteArray programName;
// What the user asked for: the platform plugin or the display given, else $DISPLAY.
std::string windowWanted;

// Without a display Qt gives up inside QApplication's constructor. Say why in one line, with
// Qt's own reason, and end with exit code 1, as Qt's display plugins end the program when the
// display goes away later: the chat never ran.
void holdUntilStarted(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        heldMessages.append(message);
        if (QByteArrayView(context.category).startsWith("qt.qpa"))
            platformReasons.append(message.simplified());
        return;
    }
    if (platformReasons.isEmpty())
        platformReasons.append(message.section(QLatin1Char('\n'), 0, 0).simplified());
    std::fprintf(stderr, "%s: cannot open a window%s: %s\n", programName.constData(),
                 windowWanted.c_str(), qPrintable(platformReasons.join(QStringLiteral("; "))));
    std::fflush(stderr);
    std::_Exit(kNoDisplayExitCode);
}

std::string describeWindowWanted(int argc, char** argv)
{
    std::optional<std::string> platform = QtOptionValue(argc, argv, "platform");
    if (!platform && !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        platform = qgetenv("QT_QPA_PLATFORM").toStdString();
    std::optional<std::string> display = QtOptionValue(argc, argv, "display");
    if (platform)
        return " with the platform plugin \"" + *platform + '"'
               + (display ? " on the display " + *display : std::string());
    if (!display && !qEnvironmentVariableIsEmpty("DISPLAY"))
        display = qgetenv("DISPLAY").toStdString();
    return ": no usable display" + (display ? " at " + *display : " (DISPLAY is not set)");
}

void setNames(const TApplicationNames& names)
{
    if (!names.Application.empty())
        QCoreApplication::setApplicationName(QString::fromStdString(names.Application));
    if (!names.Organization.empty())
        QCoreApplication::setOrganizationName(QString::fromStdString(names.Organization));
    if (!names.DesktopFile.empty())
        QGuiApplication::setDesktopFileName(QString::fromStdString(names.DesktopFile));
}

std::unique_ptr<QApplication> startQt(int& argc, char** argv, const TApplicationNames& names)
{
    setNames(names);
    programName =
        QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "")).fileName().toLocal8Bit();
    windowWanted = describeWindowWanted(argc, argv);
    qInstallMessageHandler(holdUntilStarted);
    auto qt = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(nullptr);
    for (const QString& message : std::as_const(heldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    heldMessages.clear();
    platformReasons.clear();
    return qt;
}

// The GUI application that already runs, named as the program (tests, benchmarks); nothing for
// the application object to own.
std::unique_ptr<QApplication> runningQt(const TApplicationNames& names)
{
    setNames(names);
    return nullptr;
}

} // namespace

TApplication::TApplication(int& argc, char** argv, const TApplicationNames& names)
    : TApplication(startQt(argc, argv, names))
{
    FSettings->Load();
    // Through the main form's close, as the user ends the program: what is still to be written
    // is written as the application object goes.
    CloseOnTerminationSignals([this] {
        if (FMainForm)
            FMainForm->Close();
        Terminate();
    });
}

TApplication::TApplication(const TApplicationNames& names)
    : TApplication(runningQt(names))
{
}

TApplication::TApplication(std::unique_ptr<QApplication> qt)
    : TComponent(nullptr)
    , FQt(std::move(qt))
    , FSettings(std::make_unique<TUserSettings>(DefaultUserSettingsPath(),
                                                QCoreApplication::applicationName().toStdString()))
    // Switching notifications off withdraws those shown.
    , FNotifications(
          std::make_unique<TNotificationSwitch>(*FSettings, [this] { FNotifier->WithdrawAll(); }))
    , FNotifier(std::make_unique<DesktopNotifier>(*FNotifications))
    , FFileSaver(std::make_unique<TFileSaver>())
{
    Application = this;
    InstallHooks(&FHooks);
    InstallAccessibleInterfaces();
    InstallQtTranslations();
    // The program's icon, compiled in as the resource MAINICON, is the application's and its
    // windows'. MAINICON is one picture, either a single image or a folder of it in several
    // sizes, so that no desktop, at no scale, has to stretch a small one.
    const QString mainIcon = QStringLiteral(":/MAINICON");
    QIcon icon;
    if (QFileInfo(mainIcon).isDir()) {
        const QDir sizes(mainIcon);
        for (const QString& image : sizes.entryList(QDir::Files))
            icon.addFile(sizes.filePath(image));
    } else if (QFile::exists(mainIcon)) {
        icon.addFile(mainIcon);
    }
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    // Closing the main window ends the loop; Qt must not quit on its own account.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        gui->setQuitOnLastWindowClosed(false);
    // Every hook, once: the classes below reach the application object and the desktop
    // services only through these (InstalledHooks, while this is the current application).
    FHooks = OwnHooks();
    SetDispatchExceptionHandler([this](std::exception_ptr error) { DispatchException(error); });
}

TLibraryHooks TApplication::OwnHooks()
{
    return {
        .formClosed = [this](TForm& form) { FormClosed(form); },
        .formDestroyed = [this](TForm* form) { FormDestroyed(form); },
        .askForAttention = [](TForm& form) { QApplication::alert(form.Widget()); },
        .lineArrived =
            [this](TForm& form, const std::string& line) {
                FNotifier->LineArrived(*form.Widget(), line);
            },
        .controlError = [this](std::exception_ptr error) { HandleException(error); },
        .chooseFileToSave =
            [](const TSaveDialog& dialog, TForm* owner) {
                return ChooseFileToSave(owner ? owner->Widget() : nullptr, dialog.Title,
                                        dialog.FileName, dialog.Filter);
            },
    };
}

void TApplication::SetHooks(TLibraryHooks hooks) { FHooks = std::move(hooks); }

TApplication::~TApplication()
{
    // Forms and their components go first, while the queue and the error box still work.
    DestroyComponents();
    // What is installed belongs to the newest application object; an older one going leaves it.
    if (Application != this)
        return;
    // Its hooks go with it.
    Application = nullptr;
    InstallHooks(nullptr);
    SetDispatchExceptionHandler({});
    CloseOnTerminationSignals({});
}

void TApplication::Run()
{
    if (!FMainForm)
        return;
    FMainForm->Show();
    while (!FTerminated)
        Pump(true);
}

void TApplication::ProcessMessages() { PumpForProgram(false, Deadline::max()); }

void TApplication::HandleMessage() { PumpForProgram(true, Deadline::max()); }

void TApplication::HandleMessage(std::chrono::steady_clock::time_point deadline)
{
    PumpForProgram(true, deadline);
}

void TApplication::PumpForProgram(bool wait, Deadline deadline)
{
    {
        // Lowered however the pump ends: a depth left raised would hold back every later
        // message's exception for a pump that is no longer there.
        struct DepthGuard {
            int& depth;
            explicit DepthGuard(int& d)
                : depth(++d)
            {
            }
            ~DepthGuard() { --depth; }
            DepthGuard(const DepthGuard&) = delete;
            DepthGuard& operator=(const DepthGuard&) = delete;
        } guard(FPumpDepth);
        Pump(wait, deadline);
    }
    if (FPendingException)
        std::rethrow_exception(std::exchange(FPendingException, nullptr));
}

void TApplication::FormClosed(TForm& form)
{
    if (FMainForm == &form)
        Terminate();
}

void TApplication::FormDestroyed(TForm* form)
{
    if (FMainForm == form)
        FMainForm = nullptr;
}

void TApplication::Pump(bool wait, Deadline deadline)
{
    // Only an empty queue may wait: Qt announces every wait it is asked for, and what is done
    // "before the loop waits" (the memo's batched insert) must not run between two messages.
    WakeUpForPostedMessages();
    const bool handled = QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents);
    if (!wait || handled)
        return;
    if (deadline == Deadline::max()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Deadline::clock::now());
    if (left.count() <= 0)
        return;
    // The timer's event ends the wait if no message comes first.
    QTimer wakeUp;
    wakeUp.setSingleShot(true);
    wakeUp.setTimerType(Qt::PreciseTimer);
    // Qt's timers take an int of milliseconds; a longer wait just wakes up once more.
    wakeUp.start(std::min(left, std::chrono::milliseconds(std::numeric_limits<int>::max())));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TApplication::DispatchException(std::exception_ptr error)
{
    // Inside a pump that the program's code asked for, the exception leaves through that call,
    // as it would unwind out of a message loop written in the program itself: a posted message
    // has no control of its own to answer for it, so the code that pumps it does. A key's or a
    // menu command's exception is shown at once instead (HandOnControlError): it
    // belongs to the user's act.
    if (FPumpDepth > 0 && !FPendingException) {
        FPendingException = error;
        return;
    }
    HandleException(error);
}

void TApplication::HandleException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        // Raised to end an operation quietly.
    } catch (const Exception& e) {
        ShowException(e);
    } catch (const std::exception& e) {
        ShowException(Exception(e.what()));
    } catch (...) {
        ShowException(Exception(""));
    }
}

void TApplication::ShowException(const Exception& error)
{
    const std::string text = ExceptionText(error.Message());
    if (FExceptionBox)
        FExceptionBox(Title(), text, error.Reason());
    else
        ShowExceptionBox(Title(), text, error.Reason(), FMainForm ? FMainForm->Widget() : nullptr);
}

void TApplication::SetExceptionBox(TExceptionBox box)
{
    FExceptionBox = nullptr;
    if (box) {
        FExceptionBox = [box = std::move(box)](const std::string& caption, const std::string& text,
                                               const std::string&) { box(caption, text); };
    }
}

std::string TApplication::Title() const
{
    return TitleFromFileName(QCoreApplication::applicationFilePath().toStdString());
}

std::string TApplication::TitleFromFileName(const std::string& path)
{
    QString name = QFileInfo(QString::fromStdString(path)).fileName();
    name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    if (name.isEmpty())
        return {};
    return (name.left(1) + name.mid(1).toLower()).toStdString();
}

std::string TApplication::ExceptionText(const std::string& message)
{
    if (message.empty())
        return message;
    // The last character's lead byte decides; continuation bytes of a multibyte character are
    // skipped back over.
    std::size_t lead = message.size() - 1;
    while (lead > 0 && (static_cast<unsigned char>(message[lead]) & 0xC0) == 0x80)
        --lead;
    if (static_cast<unsigned char>(message[lead]) > static_cast<unsigned char>('.'))
        return message + '.';
    return message;
}
