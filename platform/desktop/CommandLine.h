#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A command line the program does not understand ends the run with this code, after the error
// and the usage on stderr.
inline constexpr int kUsageErrorExitCode = 2;

// A switch: an option without a value, written --name (or -name, as Qt's own options are).
struct TCommandLineSwitch {
    std::string Name;
    std::string Description;
};

// An option with a value, written --name VALUE or --name=VALUE.
struct TCommandLineOption {
    std::string Name;
    std::string ValueName; // as the usage shows the value
    std::string Description;
};

// How the program is called: its switches, its options with a value and at most one optional
// argument, besides --help
// (-h, -?) and --version (-v), which every program answers, and Qt's own options.
struct TCommandLineSyntax {
    std::string ProgramName; // as the usage and --version print it
    std::string Version;     // printed by --version after the name
    std::string Description; // the first lines of --help
    std::vector<TCommandLineSwitch> Switches;
    std::vector<TCommandLineOption> Options;
    std::string ArgumentName; // the optional argument's name; empty for none
    std::string ArgumentDescription;
};

// What a command line asked for.
struct TCommandLine {
    std::vector<std::string> Switches;   // the names of the switches given
    std::optional<std::string> Argument; // the argument, when one was given (maybe empty)
    // The options given with their values; an option given twice keeps its last value.
    std::vector<std::pair<std::string, std::string>> Values;

    bool IsSet(std::string_view name) const;
    // The value of the option name, when it was given.
    std::optional<std::string> Value(std::string_view name) const;
};

// What main does with its command line, all before the application object, so before any
// display is needed.
struct TProgramStart {
    // When set, the program ends at once with it: --help or --version answered on stdout (0, or
    // 1 when stdout could not be written), or a usage error said on stderr (kUsageErrorExitCode).
    std::optional<int> ExitCode;
    // Otherwise, what the command line asks for.
    TCommandLine CommandLine;
    // How many words of argv, the program's name first, come before "--": Qt's application
    // object gets only those, so that it takes none of its own options from after "--".
    int QtArgumentCount = 0;
};

// Reads argv as main gets it: --help and --version wherever they stand before a "--", then the
// rest through ReadCommandLine. Prints what ExitCode ends. Needs no display and no Qt
// application object; main thread.
TProgramStart ReadProgramCommandLine(const TCommandLineSyntax& syntax, int argc,
                                     const char* const* argv);

// Reads arguments, the program's name first. Qt's own options (-platform wayland, -reverse; with
// one dash or two) are left out with their values, as Qt's application object takes them; after
// "--" every word is an argument. An unknown option, a switch with a value or a second argument
// is a usage error: the error and the usage go to stderr and nothing is returned; the program
// then ends with kUsageErrorExitCode. Main thread; needs no display.
std::optional<TCommandLine> ReadCommandLine(const TCommandLineSyntax& syntax,
                                            const std::vector<std::string>& arguments);

// The value Qt's application object takes for its own option name ("platform", "display") from
// argv, the program's name first: that of the last one given. Nothing when none is.
std::optional<std::string> QtOptionValue(int argc, const char* const* argv, std::string_view name);

// For a command line that ReadCommandLine took but the program cannot use (an option's value it
// does not know): prints message and the usage to stderr and returns kUsageErrorExitCode.
// Main thread; needs no display.
int ReportUsageError(const TCommandLineSyntax& syntax, const std::string& message);
