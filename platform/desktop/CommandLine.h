#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A command line the program does not understand ends the run with this code, after the error
// and the usage on stderr.
inline constexpr int kUsageErrorExitCode = 2;

// A switch: an option without a value, written --name (or -name, as Qt's own options are).
struct TCommandLineSwitch {
    std::string Name;
    std::string Description;
};

// How the program is called: its switches and at most one optional argument, besides --help
// (-h, -?) and --version (-v), which every program answers, and Qt's own options.
struct TCommandLineSyntax {
    std::string ProgramName; // as the usage and --version print it
    std::string Version;     // printed by --version after the name
    std::string Description; // the first lines of --help
    std::vector<TCommandLineSwitch> Switches;
    std::string ArgumentName; // the optional argument's name; empty for none
    std::string ArgumentDescription;
};

// What a command line asked for.
struct TCommandLine {
    std::vector<std::string> Switches;   // the names of the switches given
    std::optional<std::string> Argument; // the argument, when one was given (maybe empty)

    bool IsSet(std::string_view name) const;
};

// For the start of main, before the application object, so before any display is needed: when
// argv asks for --help or --version (wherever it stands before a "--"), prints the answer on
// stdout and returns the exit code, 0. Otherwise returns nothing and prints nothing; what else
// argv holds is left for ReadCommandLine, once Qt has taken its own options out of it.
std::optional<int> AnswerHelpOrVersion(const TCommandLineSyntax& syntax, int argc,
                                       const char* const* argv);

// Reads arguments, the program's name first, as Qt's application object leaves them: with Qt's
// own options (-platform wayland) taken out. An unknown option, a switch with a value or a second
// argument is a usage error: the error and the usage go to stderr and nothing is returned; the
// program then ends with kUsageErrorExitCode. Main thread; needs no display.
std::optional<TCommandLine> ReadCommandLine(const TCommandLineSyntax& syntax,
                                            const std::vector<std::string>& arguments);
// The same for the program's own command line; needs the application object.
std::optional<TCommandLine> ReadCommandLine(const TCommandLineSyntax& syntax);
