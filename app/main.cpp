// The program entry: builds the chat window from its stored layout and runs the message loop.
// It ends with exit code 0 on every path; what goes wrong at start-up is shown in an error box.

#include "app/Startup.h"
#include "app/Unit1.h"
#include "platform/vcl/TApplication.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display Qt gives up inside QApplication's constructor; say why in one line and end
// as every other path does.
void exitQuietlyOnFatal(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    std::fprintf(stderr, "udpchat: cannot show the chat window: %s\n",
                 message.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(exitQuietlyOnFatal);
    QApplication qtApplication(argc, argv);
    qInstallMessageHandler(nullptr);
    // The program's icon, for the application and its window.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));

    TApplication application;
    return RunGuarded([] {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    });
}
