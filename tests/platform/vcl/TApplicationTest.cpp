// The application object's pumps: what a pump that the program asked for leaves behind.

#include "platform/desktop/UserSettings.h"
#include "platform/messages/Messages.h"
#include "platform/vcl/components/Exception.h"
#include "platform/vcl/controls/TEdit.h"
#include "platform/vcl/forms/TForm.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/Pump.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// Throws out of the event loop itself, as a failure inside the pump's own machinery would.
class ThrowingObject final : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw std::runtime_error("from inside the pump");
        return QObject::event(event);
    }
};

// One of the pumps that the program's code may ask for.
struct PumpCase {
    const char* name;
    std::function<void(TApplication&)> pump;
};

void PrintTo(const PumpCase& c, std::ostream* os) { *os << c.name; }

class TApplicationPumpThrows : public ApplicationFixture,
                               public ::testing::WithParamInterface<PumpCase> {};

// After a pump has thrown, no pump of the program's is running: a posted message's error is
// shown at once again instead of being held back for a pump that has gone.
TEST_P(TApplicationPumpThrows, TheDepthIsRestored)
{
    ThrowingObject thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    EXPECT_THROW(GetParam().pump(*application), std::runtime_error);

    const HWND window = AllocateHWnd([](TMessage&) { throw Exception("Afterwards"); });
    ASSERT_TRUE(PostMessage(window, WM_USER, 0, 0));
    EXPECT_TRUE(PumpUntil([&] { return !shownErrors.empty(); }));
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, "Afterwards.");
    DeallocateHWnd(window);
}

INSTANTIATE_TEST_SUITE_P(
    Pumps, TApplicationPumpThrows,
    ::testing::Values(PumpCase{"ProcessMessages", [](TApplication& app) { app.ProcessMessages(); }},
                      PumpCase{"HandleMessage", [](TApplication& app) { app.HandleMessage(); }},
                      PumpCase{"HandleMessageWithDeadline",
                               [](TApplication& app) {
                                   app.HandleMessage(std::chrono::steady_clock::now()
                                                     + std::chrono::seconds(5));
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Each hook of the class library, and whether a set holds it.
const struct {
    const char* name;
    bool (*held)(const TLibraryHooks&);
} kHooks[] = {
    {"formClosed", [](const TLibraryHooks& h) { return bool(h.formClosed); }},
    {"formDestroyed", [](const TLibraryHooks& h) { return bool(h.formDestroyed); }},
    {"askForAttention", [](const TLibraryHooks& h) { return bool(h.askForAttention); }},
    {"lineArrived", [](const TLibraryHooks& h) { return bool(h.lineArrived); }},
    {"controlError", [](const TLibraryHooks& h) { return bool(h.controlError); }},
    {"chooseFileToSave", [](const TLibraryHooks& h) { return bool(h.chooseFileToSave); }},
};

// The program never replaces a hook, so the application's own set must be whole: a missing one
// would leave its job undone (no dialog, no notification) with no test of the program noticing,
// as those tests put their own in its place.
TEST(TApplicationHooks, EachApplicationObjectInstallsItsWholeSet)
{
    {
        TApplication replaced;
        for (const auto& hook : kHooks)
            EXPECT_TRUE(hook.held(replaced.Hooks())) << hook.name;
        replaced.SetHooks({});
        for (const auto& hook : kHooks)
            EXPECT_FALSE(hook.held(replaced.Hooks())) << hook.name;
    }
    TApplication next;
    for (const auto& hook : kHooks)
        EXPECT_TRUE(hook.held(next.Hooks())) << hook.name << " after a replaced set";
}

// What is installed is the newest application object's: an older one going takes neither its
// hooks nor the posted messages' handler away from it.
TEST(TApplicationHooks, AnOlderApplicationGoingLeavesTheNewerOnesInForce)
{
    auto older = std::make_unique<TApplication>();
    TApplication newer;
    std::vector<std::string> shown;
    newer.SetExceptionBox(
        [&](const std::string&, const std::string& text) { shown.push_back(text); });
    older.reset();

    const HWND window = AllocateHWnd([](TMessage&) { throw Exception("From a message"); });
    ASSERT_TRUE(PostMessage(window, WM_USER, 0, 0));
    EXPECT_TRUE(PumpUntil([&] { return !shown.empty(); }));
    DeallocateHWnd(window);

    auto* form = new TForm(&newer);
    auto* edit = new TEdit(form);
    edit->OnKeyPress = [](TObject*, char&) { throw Exception("From a key"); };
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(edit->Widget(), &key);
    EXPECT_EQ(shown, (std::vector<std::string>{"From a message.", "From a key."}));
}

// SIGTERM, as a session ends, goes through the window's close: the settings writes under way and
// those still waiting are all on the disk before the program ends, with exit code 0.
TEST(TApplicationSignals, SigtermDuringSettingsWritesEndsThroughTheNormalClose)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const QTemporaryDir config;
        ASSERT_TRUE(config.isValid());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(SETTINGS_UNTIL_SIGNAL), {QStringLiteral("50")});
        ASSERT_TRUE(program.waitForStarted(10000));
        QByteArray said;
        while (!said.contains("ready\n") && program.waitForReadyRead(10000))
            said += program.readAllStandardOutput();
        ASSERT_TRUE(said.contains("ready\n")) << said.constData();

        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signal), 0);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);

        const std::string path = config.filePath(QStringLiteral("udpchat/udpchat.conf")).toStdString();
        TUserSettings saved(path, "test");
        const std::optional<std::vector<std::string>> peers = saved.StringList("Peers/Recent");
        ASSERT_TRUE(peers.has_value());
        ASSERT_EQ(peers->size(), 2000u);
        EXPECT_EQ(peers->front(), "write 50");
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

} // namespace
