#pragma once

#include "platform/desktop/CommandLine.h"
#include "platform/vcl/application/TApplication.h"

#include <optional>
#include <string>

// What the command line asks of this run, as plain values.
struct TProgramOptions {
    // udpchat ADDRESS: the peer field starts with ADDRESS instead of its stored text.
    std::optional<std::string> PeerAddress;
    // --no-notify: no desktop notification for this run. The attention request of a line that
    // arrives while the user is elsewhere (TForm::Alert) stays either way.
    bool Notify = true;
    // --fallback-encoding NAME: received text that is not UTF-8 is read in the code page NAME
    // (the C library's name) for this run, in place of the user's choice.
    std::optional<std::string> FallbackEncoding;
};

// The program's command line: `udpchat [--no-notify] [--fallback-encoding NAME] [address]`, besides
// --help, --version and Qt's own options.
TCommandLineSyntax ProgramSyntax();

TProgramOptions ProgramOptionsFrom(const TCommandLine& commandLine);

// The names the desktop and the user's configuration know the program by: its own, everywhere.
TApplicationNames ProgramNames();

// A code-page name from the command line as an error message shows it: bytes that are not
// printable ASCII as \xHH, and no more than 60 of them, so that a long or odd name can neither
// fill the terminal nor drive it.
std::string ShownCodePageName(const std::string& name);
