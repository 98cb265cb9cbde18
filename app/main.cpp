// The program entry: builds the chat window from its stored layout and runs the message loop.
// It ends with exit code 0 on every path; what goes wrong at start-up is shown in an error box.

#include "app/Startup.h"
#include "app/Unit1.h"
#include "platform/vcl/TApplication.h"

#include <QApplication>
#include <QIcon>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt's own messages while the platform starts; shown only if start-up gets past that point.
QStringList heldMessages;

// Without a display Qt gives up inside QApplication's constructor. Say why in one line and end
// as every other path does, with exit code 0.
void holdUntilStarted(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        heldMessages.append(message);
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    std::fprintf(stderr, "udpchat: cannot open the chat window: no usable display%s%s\n",
                 display.isEmpty() ? " (DISPLAY is not set)" : " at ",
                 display.isEmpty() ? "" : display.constData());
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(holdUntilStarted);
    QApplication qtApplication(argc, argv);
    qInstallMessageHandler(nullptr);
    for (const QString& message : std::as_const(heldMessages))
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    heldMessages.clear();
    // The program's icon, for the application and its window.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));

    TApplication application;
    return RunGuarded([] {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    });
}
