// The program entry: reads the command line, builds the chat window from its stored layout and
// runs the message loop. Exit codes:
//   0  the window was closed, or --help or --version answered, or start-up failed with an error
//      box (the port taken, say): the user has seen what happened;
//   1  no usable display at start (said on stderr by TApplication), or the display went away
//      while the program ran (Qt's display plugin ends the program with 1 then);
//   2  a command line the program does not understand (the usage goes to stderr).

#include "app/ProgramOptions.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "platform/desktop/CommandLine.h"
#include "platform/desktop/Notifications.h"
#include "platform/vcl/TApplication.h"

int main(int argc, char** argv)
{
    const TCommandLineSyntax syntax = ProgramSyntax();
    // Answered before the application object, which needs a display.
    if (const std::optional<int> answered = AnswerHelpOrVersion(syntax, argc, argv))
        return *answered;
    TApplication application(argc, argv, ProgramNames());
    // The application object has taken Qt's own options (-platform wayland) out of the command
    // line; the rest is the program's.
    const std::optional<TCommandLine> commandLine = ReadCommandLine(syntax);
    if (!commandLine)
        return kUsageErrorExitCode;
    const TProgramOptions options = ProgramOptionsFrom(*commandLine);
    return RunGuarded([&options] {
        Application->Initialize();
        Application->CreateForm(Form1);
        if (options.PeerAddress)
            Form1->Edt_IpAddr->SetText(*options.PeerAddress);
        if (!options.Notify)
            DisableNotificationsForThisRun();
        Application->Run();
    });
}
