// The program's command line as a user meets it: the real udpchat started with a table of
// command lines, with and without a display, and what it prints and the exit code it ends with.

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace {

enum class Display {
    None,      // no DISPLAY, no WAYLAND_DISPLAY, no platform asked for
    Offscreen, // Qt's offscreen platform: a display that needs no server
};

struct ExitCase {
    const char* name;
    QStringList arguments;
    Display display;
    int exitCode;
    const char* out; // expected within stdout; nullptr: stdout empty
    const char* err; // expected within stderr; nullptr: stderr empty
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

constexpr int kDeadlineMs = 20000;

class CommandLineExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CommandLineExitTest, PrintsAndEndsWithTheExitCode)
{
    const ExitCase& c = GetParam();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (c.display == Display::Offscreen)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(UDPCHAT_PROGRAM), c.arguments);
    ASSERT_TRUE(program.waitForFinished(kDeadlineMs)) << "udpchat did not end";
    const std::string out = program.readAllStandardOutput().toStdString();
    const std::string err = program.readAllStandardError().toStdString();

    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.exitCode) << "stdout:\n" << out << "stderr:\n" << err;
    if (c.out) {
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
    } else {
        EXPECT_EQ(out, "");
    }
    if (c.err) {
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    } else {
        EXPECT_EQ(err, "");
    }
    // A usage error shows the usage; the missing display is one line.
    if (c.exitCode == 2) {
        EXPECT_NE(err.find("Usage: udpchat [options] [address]\n"), std::string::npos) << err;
    }
    if (c.exitCode == 1) {
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

const char* const kUsage = "Usage: udpchat [options] [address]\n";
const char* const kVersion = "udpchat " UDPCHAT_VERSION "\n";
const char* const kNoDisplay = "cannot open a window: no usable display";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineExitTest,
    ::testing::Values(
        ExitCase{"Help", {"--help"}, Display::None, 0, kUsage, nullptr},
        ExitCase{"HelpShort", {"-h"}, Display::None, 0, kUsage, nullptr},
        ExitCase{"HelpQuestionMark", {"-?"}, Display::None, 0, kUsage, nullptr},
        ExitCase{"HelpListsTheSwitch", {"--help"}, Display::None, 0, "--no-notify", nullptr},
        ExitCase{"HelpListsTheCodePageOption",
                 {"--help"},
                 Display::None,
                 0,
                 "--fallback-encoding <name>",
                 nullptr},
        ExitCase{"HelpWithAddress", {"10.0.0.1", "--help"}, Display::None, 0, kUsage, nullptr},
        ExitCase{"Version", {"--version"}, Display::None, 0, kVersion, nullptr},
        ExitCase{"VersionShort", {"-v"}, Display::None, 0, kVersion, nullptr},
        ExitCase{"VersionAfterQtOption",
                 {"-platform", "wayland", "--version"},
                 Display::None,
                 0,
                 kVersion,
                 nullptr},
        ExitCase{
            "UnknownOption", {"--bogus"}, Display::Offscreen, 2, nullptr, "Unknown option 'bogus'"},
        ExitCase{"SwitchWithValue",
                 {"--no-notify=yes"},
                 Display::Offscreen,
                 2,
                 nullptr,
                 "Unexpected value after '--no-notify'"},
        ExitCase{"TwoAddresses",
                 {"10.0.0.1", "10.0.0.2"},
                 Display::Offscreen,
                 2,
                 nullptr,
                 "Unexpected argument '10.0.0.2'"},
        // Qt takes -platform and its value: the display comes from the option, and "offscreen"
        // is no address.
        ExitCase{"QtOptionThenUnknown",
                 {"-platform", "offscreen", "--bogus"},
                 Display::None,
                 2,
                 nullptr,
                 "Unknown option 'bogus'"},
        ExitCase{"QtOptionThenTwoAddresses",
                 {"-platform", "offscreen", "a", "b"},
                 Display::None,
                 2,
                 nullptr,
                 "Unexpected argument 'b'"},
        ExitCase{"UnknownCodePage",
                 {"--fallback-encoding", "NO-SUCH-PAGE"},
                 Display::Offscreen,
                 2,
                 nullptr,
                 "Code page 'NO-SUCH-PAGE' cannot be used: the C library does not convert it"},
        // One whose text keeps state between datagrams is refused, saying why.
        ExitCase{"StatefulCodePage",
                 {"--fallback-encoding", "ISO-2022-JP"},
                 Display::Offscreen,
                 2,
                 nullptr,
                 "Code page 'ISO-2022-JP' cannot be used: it does not read the byte 0x1B"},
        // An odd name is refused; a long one is shown cut short.
        ExitCase{"SpacedCodePageName",
                 {"--fallback-encoding", "C P 1 2 5 2"},
                 Display::Offscreen,
                 2,
                 nullptr,
                 "Code page 'C P 1 2 5 2' cannot be used: it is not a plain code-page name"},
        ExitCase{"LongCodePageName",
                 {"--fallback-encoding", "0123456789012345678901234567890123456789012345678901234567890123456789"},
                 Display::Offscreen,
                 2,
                 nullptr,
                 "Code page '012345678901234567890123456789012345678901234567890123456789...' cannot be used: it is not a plain"},
        // Shift_JIS is taken as CP932.
        ExitCase{"ShiftJisIsCp932",
                 {"--fallback-encoding=sjis", "10.0.0.1"},
                 Display::None,
                 1,
                 nullptr,
                 kNoDisplay},
        ExitCase{"CodePageWithoutName",
                 {"--fallback-encoding"},
                 Display::Offscreen,
                 2,
                 nullptr,
                 "Missing value after '--fallback-encoding'"},
        // A known one lets the program start (and find no display).
        ExitCase{"KnownCodePage",
                 {"--fallback-encoding=CP1251", "10.0.0.1"},
                 Display::None,
                 1,
                 nullptr,
                 kNoDisplay},
        ExitCase{"NoDisplay", {}, Display::None, 1, nullptr, kNoDisplay},
        ExitCase{"NoDisplayWithOptions",
                 {"--no-notify", "10.0.0.1"},
                 Display::None,
                 1,
                 nullptr,
                 kNoDisplay},
        // After "--" a help option is an address, so the program starts (and finds no display).
        ExitCase{"HelpAfterDoubleDash", {"--", "--help"}, Display::None, 1, nullptr, kNoDisplay},
        // Refused before the application object, so without a display too.
        ExitCase{"UnknownOptionWithoutDisplay",
                 {"--no-such-option"},
                 Display::None,
                 2,
                 nullptr,
                 "Unknown option 'no-such-option'"},
        // After "--" Qt takes nothing: "-display" is the address, ":99" a second one.
        ExitCase{"DisplayAfterDoubleDash",
                 {"--", "-display", ":99"},
                 Display::None,
                 2,
                 nullptr,
                 "Unexpected argument ':99'"},
        // What was asked for is named, with Qt's own reason.
        ExitCase{"NoSuchPlatform",
                 {"-platform", "nosuchplatform"},
                 Display::Offscreen,
                 1,
                 nullptr,
                 "cannot open a window with the platform plugin \"nosuchplatform\": Could not "
                 "find the Qt platform plugin \"nosuchplatform\""},
        ExitCase{"DisplayGiven",
                 {"-display", ":65000"},
                 Display::None,
                 1,
                 nullptr,
                 "cannot open a window: no usable display at :65000: could not connect to "
                 "display :65000"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

} // namespace
