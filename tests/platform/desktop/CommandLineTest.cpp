// Reading the command line that Qt's application object leaves: switches, the one argument, and
// usage errors.

#include "platform/desktop/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs two table-driven suites and two plain tests over the command line reader. One suite gives
// ReadCommandLine a vector of words and checks the values read or the text on stderr; the other
// gives ReadProgramCommandLine a C argv and checks how many words are Qt's, the exit code and
// which stream was written to. Both read by the one syntax below unless a case of the first suite
// names another, so a change to its switches, its option or its argument's name changes the usage
// text the tests expect. The suites capture the streams around the call alone, so that a failing
// check can still print.
const TCommandLineSyntax kSyntax{
    .ProgramName = "chat",
    .Version = "3.1",
    .Description = "Chats.",
    .Switches = {{"quiet", "Says less."}, {"no-notify", "Notifies not."}},
    .Options = {{"encoding", "name", "Reads in."}},
    .ArgumentName = "address",
    .ArgumentDescription = "The peer.",
};

// The empty ArgumentName makes the usage line end after [options] and makes a lone word an error.
// The switch no-notify stays, because the test seeks it in the usage text whichever syntax a case
// has.
const TCommandLineSyntax kNoArgumentSyntax{
    .ProgramName = "chat",
    .Version = "3.1",
    .Description = "Chats.",
    .Switches = {{"no-notify", "Notifies not."}},
    .Options = {},
    .ArgumentName = "",
    .ArgumentDescription = "",
};

struct ReadCase {
    const char* name;
    std::vector<std::string> arguments; // after the program's name
    bool valid;
    std::vector<std::string> switches; // in the syntax's order
    // Nothing when no argument was given, which is not the same as an empty one: EmptyAddress
    // passes an empty word and expects an empty string back.
    std::optional<std::string> argument;
    // Sought anywhere in stderr, so the distinctive words are enough. Valid cases leave it empty
    // and are held to a silent stderr instead.
    const char* error; // on stderr when not valid
    // Last and with a default, so that a case names a syntax only when it needs the other one.
    const TCommandLineSyntax* syntax = &kSyntax;
};

// GoogleTest finds this through the argument's namespace and prints the case's name in place of
// the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadCommandLineTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCommandLineTest, GivesTheValuesOrAUsageError)
{
    const ReadCase& c = GetParam();
    // The reader expects the program's path as the first word, so a case's own words begin at
    // index 1.
    std::vector<std::string> arguments{"/usr/bin/chat"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    testing::internal::CaptureStderr();
    const std::optional<TCommandLine> read = ReadCommandLine(*c.syntax, arguments);
    const std::string err = testing::internal::GetCapturedStderr();
    // Ends the test on a mismatch, since the checks below dereference the result of a valid case.
    // The captured text shows why a line was refused.
    ASSERT_EQ(read.has_value(), c.valid) << err;
    if (c.valid) {
        EXPECT_EQ(read->Switches, c.switches);
        EXPECT_EQ(read->Argument, c.argument);
        EXPECT_EQ(err, "");
        for (const std::string& name : c.switches)
            EXPECT_TRUE(read->IsSet(name));
        return;
    }
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    // The usage line has to follow the syntax the case chose, told apart here by address. The line
    // break is part of the text sought, so the shorter line cannot match the start of the longer
    // one.
    EXPECT_NE(err.find(c.syntax == &kSyntax ? "Usage: chat [options] [address]\n"
                                            : "Usage: chat [options]\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("--no-notify"), std::string::npos) << err;
}

// One dash introduces a long name as two do, so "-nonotify" is one unknown option and not a bundle
// of letters. Qt's options are passed over together with their value: of "-platform wayland
// --style fusion peer -reverse -stylesheet=a" only "peer" is left. A "--" is not taken as such a
// value, so "-platform -- peer" still ends the options there and gives "peer".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCommandLineTest,
    ::testing::Values(
        ReadCase{"Nothing", {}, true, {}, std::nullopt, ""},
        ReadCase{"Address", {"10.0.0.7"}, true, {}, "10.0.0.7", ""},
        ReadCase{"EmptyAddress", {""}, true, {}, "", ""},
        ReadCase{
            "NonAsciiName", {"rechner-\xc3\xbc.local"}, true, {}, "rechner-\xc3\xbc.local", ""},
        ReadCase{"SwitchBeforeAddress", {"--no-notify", "peer"}, true, {"no-notify"}, "peer", ""},
        ReadCase{"SwitchAfterAddress", {"peer", "--no-notify"}, true, {"no-notify"}, "peer", ""},
        ReadCase{"SingleDashSwitch", {"-no-notify"}, true, {"no-notify"}, std::nullopt, ""},
        ReadCase{"BothSwitches",
                 {"-quiet", "--no-notify"},
                 true,
                 {"quiet", "no-notify"},
                 std::nullopt,
                 ""},
        ReadCase{"DashAddressAfterDoubleDash", {"--", "-h"}, true, {}, "-h", ""},
        ReadCase{"UnknownOption", {"--bogus"}, false, {}, std::nullopt, "Unknown option 'bogus'"},
        ReadCase{"UnknownSingleDash",
                 {"-nonotify", "peer"},
                 false,
                 {},
                 std::nullopt,
                 "Unknown option 'nonotify'"},
        ReadCase{"SwitchWithValue",
                 {"--no-notify=yes"},
                 false,
                 {},
                 std::nullopt,
                 "Unexpected value after '--no-notify'"},
        ReadCase{"TwoAddresses",
                 {"10.0.0.1", "10.0.0.2"},
                 false,
                 {},
                 std::nullopt,
                 "Unexpected argument '10.0.0.2'"},
        ReadCase{"ArgumentWhereTheSyntaxHasNone",
                 {"peer"},
                 false,
                 {},
                 std::nullopt,
                 "Unexpected argument 'peer'",
                 &kNoArgumentSyntax},
        // Qt's own options are its application object's, with their values.
        ReadCase{"QtOptionsWithValues",
                 {"-platform", "wayland", "--style", "fusion", "peer", "-reverse", "-stylesheet=a"},
                 true,
                 {},
                 "peer",
                 ""},
        ReadCase{"X11OptionsOnAnyPlatform",
                 {"-display", ":5", "--geometry", "10x10", "-name", "n", "-no-notify"},
                 true,
                 {"no-notify"},
                 std::nullopt,
                 ""},
        ReadCase{"QtOptionLastWithoutValue", {"peer", "-platform"}, true, {}, "peer", ""},
        ReadCase{"QtOptionWithValueQtDoesNotRead",
                 {"-platform=xcb"},
                 false,
                 {},
                 std::nullopt,
                 "Unknown option 'platform'"},
        // After "--" nothing is Qt's, nor an option.
        ReadCase{"QtOptionAfterDoubleDash", {"--", "-reverse"}, true, {}, "-reverse", ""},
        ReadCase{"QtOptionWithValueAfterDoubleDash",
                 {"--", "-display", ":99"},
                 false,
                 {},
                 std::nullopt,
                 "Unexpected argument ':99'"},
        ReadCase{"QtOptionBeforeDoubleDashTakesNoValueAfterIt",
                 {"-platform", "--", "peer"},
                 true,
                 {},
                 "peer",
                 ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// What main reads before the application object: which words Qt gets, and the answers and
// errors that end the program before it.
struct StartCase {
    const char* name;
    std::vector<std::string> arguments; // after the program's name
    // Nothing when the program is to go on, 0 after help or the version, kUsageErrorExitCode after
    // an error.
    std::optional<int> exitCode;
    // Counts the words up to a "--", which is left out itself: {"--", "--help"} gives 1. With no
    // "--" it is the whole argc, whether or not the words are Qt's.
    int qtArgumentCount; // the program's name included
    // Compared only when the program goes on, so Help may leave it out although "peer" was given.
    std::optional<std::string> argument;
    // The last "-platform" before the "--" counts, so "a" and then "b" gives "b"; one after the
    // "--" is not seen.
    std::optional<std::string> platform; // as Qt's application object would take it
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ReadProgramCommandLineTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(ReadProgramCommandLineTest, SplitsAtTheDoubleDashAndEndsOnlyWhenItMust)
{
    const StartCase& c = GetParam();
    // The pointers borrow from the case's strings, which must stay unchanged while argv is in use.
    std::vector<const char*> argv{"chat"};
    for (const std::string& argument : c.arguments)
        argv.push_back(argument.c_str());
    // Taken before the null is appended, as argc does not count the terminator: with no arguments
    // argc is 1 and the vector ends up with two entries.
    const int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const TProgramStart start = ReadProgramCommandLine(kSyntax, argc, argv.data());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(start.ExitCode, c.exitCode) << out << err;
    EXPECT_EQ(start.QtArgumentCount, c.qtArgumentCount);
    // Searches the same argv, but only as far as the count just returned, so the two results are
    // checked against each other.
    EXPECT_EQ(QtOptionValue(start.QtArgumentCount, argv.data(), "platform"), c.platform);
    if (!c.exitCode) {
        EXPECT_EQ(start.CommandLine.Argument, c.argument);
    }
    // Something on stdout goes with exit code 0 and with nothing else. An empty optional compares
    // unequal to 0, so a start that goes on must print nothing.
    EXPECT_EQ(out.empty(), c.exitCode != 0) << out;
    // By the same comparison stderr must stay empty both for a start that goes on and for exit
    // code 0.
    EXPECT_EQ(err.empty(), c.exitCode != kUsageErrorExitCode) << err;
}

// HelpAsPlatformName shows that a Qt option takes its value before help is looked for: "--help"
// right after "-platform" is the platform's name and the program goes on, while in "-platform x
// peer --help" it stands for itself and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadProgramCommandLineTest,
    ::testing::Values(
        StartCase{"Nothing", {}, std::nullopt, 1, std::nullopt, std::nullopt},
        StartCase{"Help", {"-platform", "x", "peer", "--help"}, 0, 5, std::nullopt, "x"},
        StartCase{
            "HelpAsPlatformName", {"-platform", "--help"}, std::nullopt, 3, std::nullopt, "--help"},
        StartCase{"HelpAfterDoubleDash", {"--", "--help"}, std::nullopt, 1, "--help", std::nullopt},
        StartCase{"Version", {"-v"}, 0, 2, std::nullopt, std::nullopt},
        StartCase{"UnknownOption", {"--bogus"}, kUsageErrorExitCode, 2, std::nullopt, std::nullopt},
        StartCase{"QtGetsTheWordsBeforeTheDoubleDash",
                  {"-platform", "a", "-platform", "b", "--", "-platform"},
                  std::nullopt,
                  5,
                  "-platform",
                  "b"},
        StartCase{"ReverseAfterDoubleDashIsTheAddress",
                  {"--", "-reverse"},
                  std::nullopt,
                  1,
                  "-reverse",
                  std::nullopt},
        StartCase{"PlatformWithTwoDashes",
                  {"--platform", "offscreen", "peer"},
                  std::nullopt,
                  4,
                  "peer",
                  "offscreen"}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// The value may be the next word or follow an equals sign, after one dash or two, and the forms
// mix: "--encoding=A --encoding B" gives "B". An option not given has no value.
TEST(CommandLineValueTest, AnOptionsValueIsReadAndTheLastOneCounts)
{
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"/usr/bin/chat", "peer"}, std::nullopt},
        {{"/usr/bin/chat", "--encoding", "CP1251", "peer"}, "CP1251"},
        {{"/usr/bin/chat", "-encoding=SHIFT_JIS"}, "SHIFT_JIS"},
        {{"/usr/bin/chat", "--encoding=A", "--encoding", "B"}, "B"},
    };
    for (const auto& [arguments, value] : cases) {
        const std::optional<TCommandLine> read = ReadCommandLine(kSyntax, arguments);
        ASSERT_TRUE(read) << arguments.at(1);
        EXPECT_EQ(read->Value("encoding"), value) << arguments.at(1);
    }

    testing::internal::CaptureStderr();
    // With no word left for its value the program's own option is an error, whereas Qt's
    // "-platform" in the same place is let through in the first suite.
    EXPECT_FALSE(ReadCommandLine(kSyntax, {"/usr/bin/chat", "--encoding"}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Missing value after '--encoding'"),
              std::string::npos);
}

// Covers a value that reads well but that the program then refuses: the call reports it and hands
// back the exit code, so the caller decides when to end.
TEST(CommandLineValueTest, AValueTheProgramCannotUseIsAUsageError)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReportUsageError(kSyntax, "Unknown code page 'X'."), kUsageErrorExitCode);
    const std::string err = testing::internal::GetCapturedStderr();
    // A reverse search from position 0 can match only at the very start, so the program's name and
    // the message must come before anything else.
    EXPECT_EQ(err.rfind("chat: Unknown code page 'X'.\nUsage: chat [options] [address]\n", 0), 0u)
        << err;
    EXPECT_NE(err.find("--encoding <name>"), std::string::npos) << err;
}

} // namespace
