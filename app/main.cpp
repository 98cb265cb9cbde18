// The program entry: reads the command line, builds the chat window from its stored layout and
// runs the message loop. Exit codes:
//   0  the window was closed, or --help or --version answered, or start-up failed with an error
//      box (the port taken, say): the user has seen what happened;
//   1  no usable display at start (said on stderr by TApplication), or the display went away
//      while the program ran (Qt's display plugin ends the program with 1 then);
//   2  a command line the program does not understand, or a code page that cannot be the
//      fallback one (Encodings::CodePageProblem; the usage goes to stderr), with or without a
//      display.

#include "app/ProgramOptions.h"
#include "app/Startup.h"
#include "app/Unit1.h"
#include "platform/desktop/CommandLine.h"
#include "platform/desktop/Notifications.h"
#include "platform/encodings/Encodings.h"
#include "platform/vcl/application/TApplication.h"

#include <optional>
#include <string>

int main(int argc, char** argv)
{
    // Read before the application object, which needs a display: a usage error is one without.
    const TProgramStart start = ReadProgramCommandLine(ProgramSyntax(), argc, argv);
    if (start.ExitCode)
        return *start.ExitCode;
    const TProgramOptions options = ProgramOptionsFrom(start.CommandLine);
    if (options.FallbackEncoding) {
        const std::optional<std::string> problem =
            Encodings::CodePageProblem(Encodings::CanonicalCodePage(*options.FallbackEncoding));
        if (problem)
            return ReportUsageError(ProgramSyntax(), "Code page '"
                                                         + ShownCodePageName(*options.FallbackEncoding)
                                                         + "' cannot be used: " + *problem + ".");
    }
    // Qt takes its own options out of the words before "--"; those after it are the program's.
    int qtArgc = start.QtArgumentCount;
    TApplication application(qtArgc, argv, ProgramNames());
    return RunGuarded([&options] {
        Application->Initialize();
        Application->CreateForm(Form1);
        if (options.PeerAddress)
            Form1->Edt_IpAddr->SetText(*options.PeerAddress);
        if (!options.Notify)
            Application->Notifications().DisableForThisRun();
        if (options.FallbackEncoding)
            Form1->FallbackCodePage().SetForThisRun(*options.FallbackEncoding);
        Application->Run();
    });
}
