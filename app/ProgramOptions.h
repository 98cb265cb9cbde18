#pragma once

#include "platform/desktop/CommandLine.h"
#include "platform/vcl/TApplication.h"

#include <optional>
#include <string>

// What the command line asks of this run, as plain values.
struct TProgramOptions {
    // udpchat ADDRESS: the peer field starts with ADDRESS instead of its stored text.
    std::optional<std::string> PeerAddress;
    // --no-notify: no desktop notification for this run. The attention request of a line that
    // arrives while the user is elsewhere (TForm::Alert) stays either way.
    bool Notify = true;
};

// The program's command line: `udpchat [--no-notify] [address]`, besides --help, --version and
// Qt's own options.
TCommandLineSyntax ProgramSyntax();

TProgramOptions ProgramOptionsFrom(const TCommandLine& commandLine);

// The names the desktop and the user's configuration know the program by: its own, everywhere.
TApplicationNames ProgramNames();
