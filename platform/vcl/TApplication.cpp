#include "platform/vcl/TApplication.h"

#include "platform/messages/Messages.h"
#include "platform/vcl/Exception.h"
#include "platform/vcl/ExceptionDisplay.h"
#include "platform/vcl/TForm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>


TApplication* Application = nullptr;

TApplication::TApplication()
    : TComponent(nullptr)
{
    Application = this;
    // Closing the main window ends the loop; Qt must not quit on its own account.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        gui->setQuitOnLastWindowClosed(false);
    SetDispatchExceptionHandler([this](std::exception_ptr error) { DispatchException(error); });
}

TApplication::~TApplication()
{
    // Forms and their components go first, while the queue and the error box still work.
    DestroyComponents();
    SetDispatchExceptionHandler({});
    if (Application == this)
        Application = nullptr;
}

void TApplication::Run()
{
    if (!FMainForm)
        return;
    FMainForm->Show();
    while (!FTerminated)
        Pump(true);
}

void TApplication::ProcessMessages()
{
    ++FPumpDepth;
    Pump(false);
    --FPumpDepth;
    if (FPendingException)
        std::rethrow_exception(std::exchange(FPendingException, nullptr));
}

void TApplication::HandleMessage()
{
    ++FPumpDepth;
    Pump(true);
    --FPumpDepth;
    if (FPendingException)
        std::rethrow_exception(std::exchange(FPendingException, nullptr));
}

void TApplication::Pump(bool wait)
{
    QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}

void TApplication::DispatchException(std::exception_ptr error)
{
    // Inside a pump that the program's code asked for, the exception leaves through that call,
    // as it would unwind out of a message loop written in the program itself.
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
        FExceptionBox(Title(), text);
    else
        ShowExceptionBox(Title(), text);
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
