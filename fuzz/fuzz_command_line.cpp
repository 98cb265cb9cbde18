// Reads any argument vector through the program's own syntax and ReadProgramCommandLine, as main
// does before the application object, and checks the outcome:
//
//  - it ends the program with 0, 1 or 2, or starts it;
//  - Qt's application object gets the words before the first "--" and no more;
//  - a run that starts asks only for the program's switches, and its address is one of the
//    words, the first after "--" when the words before it hold none.
//
// The input's bytes are the words after the program's name, each ended by a zero byte.

#include "app/ProgramOptions.h"
#include "fuzz/FuzzSupport.h"
#include "platform/desktop/CommandLine.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kTarget = "fuzz_command_line";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words{"udpchat"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (!word.empty())
        words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    const TCommandLineSyntax syntax = ProgramSyntax();
    const TProgramStart start = ReadProgramCommandLine(syntax, argc, argv.data());

    const auto doubleDash = std::find(words.begin() + 1, words.end(), "--");
    if (start.QtArgumentCount != doubleDash - words.begin())
        fuzz::failRun(kTarget, "Qt gets " + std::to_string(start.QtArgumentCount) + " of "
                                   + std::to_string(argc) + " words");
    if (start.ExitCode) {
        if (*start.ExitCode < 0 || *start.ExitCode > kUsageErrorExitCode)
            fuzz::failRun(kTarget, "exit code " + std::to_string(*start.ExitCode));
        return 0;
    }
    for (const std::string& name : start.CommandLine.Switches) {
        if (std::none_of(syntax.Switches.begin(), syntax.Switches.end(),
                         [&](const TCommandLineSwitch& s) { return s.Name == name; }))
            fuzz::failRun(kTarget, "a switch of another program: " + name);
    }
    // Words that are not UTF-8 reach the address with replacement characters.
    if (std::any_of(words.begin(), words.end(), [](const std::string& w) {
            return QString::fromStdString(w).toStdString() != w;
        }))
        return 0;
    const std::optional<std::string>& address = start.CommandLine.Argument;
    if (address && std::find(words.begin() + 1, words.end(), *address) == words.end())
        fuzz::failRun(kTarget, "an address that is none of the words: " + *address);
    if (doubleDash + 1 < words.end() && address != *(doubleDash + 1))
        fuzz::failRun(kTarget, "not the word after \"--\" as the address");
    return 0;
}
