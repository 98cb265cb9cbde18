// Reading the command line that Qt's application object leaves: switches, the one argument, and
// usage errors.

#include "platform/desktop/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Gives ReadCommandLine lists of arguments for a small syntax of two switches and one optional
// argument, and checks either the values it returns or the usage error it prints. Each row of the
// table becomes one test, which puts a program path in front of the row's arguments and captures
// standard error around the call. A valid row must print nothing; any other must return no value
// and print its error, the usage line and the switches.
const TCommandLineSyntax kSyntax{
    .ProgramName = "chat",
    .Version = "3.1",
    .Description = "Chats.",
    .Switches = {{"quiet", "Says less."}, {"no-notify", "Notifies not."}},
    .ArgumentName = "address",
    .ArgumentDescription = "The peer.",
};

struct ReadCase {
    const char* name;
    std::vector<std::string> arguments; // after the program's name
    bool valid;
    std::vector<std::string> switches; // in the syntax's order
    // No argument and an empty one differ: Nothing expects nullopt, EmptyAddress expects "".
    std::optional<std::string> argument;
    const char* error; // on stderr when not valid
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadCommandLineTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCommandLineTest, GivesTheValuesOrAUsageError)
{
    const ReadCase& c = GetParam();
    std::vector<std::string> arguments{"/usr/bin/chat"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    testing::internal::CaptureStderr();
    const std::optional<TCommandLine> read = ReadCommandLine(kSyntax, arguments);
    // The capture ends before the first assertion, since a failed ASSERT in between would leave it
    // running into the next test.
    const std::string err = testing::internal::GetCapturedStderr();
    // Has to stop the test on a mismatch, because read is dereferenced below.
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
    EXPECT_NE(err.find("Usage: chat [options] [address]\n"), std::string::npos) << err;
    EXPECT_NE(err.find("--no-notify"), std::string::npos) << err;
}

// A single dash introduces a whole name, so -nonotify is one unknown option and not a run of
// letters. After a bare -- even -h is the address. Switches count on either side of the address.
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
                 "Unexpected argument '10.0.0.2'"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

} // namespace
