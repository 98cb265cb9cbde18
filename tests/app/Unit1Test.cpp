// The chat window as it is loaded, and the program's start-up.

#include "tests/app/ChatWindowFixture.h"
#include "tests/support/StoredLayout.h"
#include "tests/support/UdpPeer.h"

#include "app/Startup.h"
#include "app/Unit1_layout.h"
#include "platform/vcl/forms/Resources.h"

#include <QApplication>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

using namespace TestSupport;

namespace {

// Loads nothing itself: the tests rely on the base fixture having already created Form1 and the
// application, and touch both without a null check.
class Unit1Test : public ChatWindowFixture {};

TEST_F(Unit1Test, IsBuiltFromItsStoredLayoutInStoredOrder)
{
    EXPECT_EQ(Form1->Caption(), "Chatting");
    EXPECT_EQ(Form1->Name(), "Form1");
    ASSERT_EQ(Form1->ComponentCount(), 4);
    // The fields are compared by address with what the form owns, so each must refer to the loaded
    // object itself and not to a second one of the same name.
    const TComponent* expected[] = {Form1->Edt_Msg, Form1->Edt_IpAddr, Form1->Memo1, Form1->NMUDP1};
    const char* names[] = {"Edt_Msg", "Edt_IpAddr", "Memo1", "NMUDP1"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Form1->Components(i), expected[i]);
        EXPECT_EQ(Form1->Components(i)->Name(), names[i]);
    }
    EXPECT_EQ(Form1->Edt_Msg->Widget()->geometry(), StoredBounds(kTFORM1Layout, "Edt_Msg"));
    EXPECT_EQ(Form1->Edt_IpAddr->Widget()->geometry(), StoredBounds(kTFORM1Layout, "Edt_IpAddr"));
    EXPECT_EQ(Form1->Memo1->Widget()->geometry(), StoredBounds(kTFORM1Layout, "Memo1"));
    EXPECT_EQ(Form1->Edt_Msg->Text(), "Edt_Msg");
    EXPECT_EQ(Form1->Edt_IpAddr->Text(), "127.0.0.1");
    EXPECT_EQ(Form1->Memo1->Lines()->Count(), 0);
    // Loading alone must not bring the window up, which is why the tests below that need focus or
    // layout call Show themselves.
    EXPECT_FALSE(Form1->Visible());
    EXPECT_EQ(application->MainForm(), Form1);
}

TEST_F(Unit1Test, TheEndpointIsBoundToPort5000WithItsStoredValues)
{
    TNMUDP* udp = Form1->NMUDP1;
    EXPECT_EQ(udp->RemotePort(), 5000);
    EXPECT_EQ(udp->LocalPort(), 5000);
    EXPECT_EQ(udp->ReportLevel(), 1);
    EXPECT_EQ(udp->RemoteHost(), "");
    EXPECT_TRUE(udp->OnDataReceived());
    // One socket of each family, each bound once: the second Loaded at the end of loading kept
    // the bindings.
    EXPECT_EQ(Winsock::Testing::OpenSocketCount(), 2);
    // One start of the sockets layer serves both sockets, so the count stays at one although two
    // are open.
    EXPECT_EQ(Winsock::Testing::StartupCount(), 1);
    // UdpPeer throws when it can't bind. Trying the wildcard address of each family shows that the
    // endpoint holds port 5000 for IPv4 and for IPv6, which the socket count alone doesn't tell.
    EXPECT_THROW(UdpPeer(5000, "0.0.0.0"), std::runtime_error);
    EXPECT_THROW(UdpPeer(5000, "::"), std::runtime_error);
}

TEST_F(Unit1Test, FirstActivationFocusesTheMessageFieldWithItsTextSelected)
{
    Form1->Show();
    QApplication::setActiveWindow(Form1->Widget());
    // Focus arrives with events handled after activation, so the state is waited for rather than
    // read at once. The selection is read only after that.
    ASSERT_TRUE(PumpUntil([] { return Form1->Edt_Msg->Widget()->hasFocus(); }));
    EXPECT_EQ(Form1->Edt_Msg->Widget()->selectedText(), "Edt_Msg");
}

TEST_F(Unit1Test, TabMovesThroughTheControlsInTabOrder)
{
    Form1->Show();
    QApplication::setActiveWindow(Form1->Widget());
    ASSERT_TRUE(PumpUntil([] { return Form1->Edt_Msg->Widget()->hasFocus(); }));
    // The walk starts with Edt_Msg focused, so the third Tab has to wrap round from Memo1 to where
    // it began.
    QWidget* expected[] = {Form1->Edt_IpAddr->Widget(), Form1->Memo1->Widget(),
                           Form1->Edt_Msg->Widget()};
    for (QWidget* next : expected) {
        // The key goes to whichever widget has the focus now, so each step depends on the one
        // before having moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(PumpUntil([next] { return next->hasFocus(); }));
    }
}

TEST_F(Unit1Test, ResizingMovesAndStretchesNothing)
{
    Form1->Show();
    // Taken after Show and before the resize, so that only the change of size can make a
    // difference.
    const QRect before[] = {Form1->Edt_Msg->Widget()->geometry(),
                            Form1->Edt_IpAddr->Widget()->geometry(),
                            Form1->Memo1->Widget()->geometry()};
    Form1->Widget()->resize(1200, 900);
    ASSERT_TRUE(PumpUntil([] { return Form1->Widget()->size() == QSize(1200, 900); }));
    // Whatever the new size set going has been dispatched by the fence.
    ASSERT_TRUE(PumpUpToFence());
    EXPECT_EQ(Form1->Edt_Msg->Widget()->geometry(), before[0]);
    EXPECT_EQ(Form1->Edt_IpAddr->Widget()->geometry(), before[1]);
    EXPECT_EQ(Form1->Memo1->Widget()->geometry(), before[2]);
}

TEST_F(Unit1Test, ClosingTheWindowEndsTheLoop)
{
    Form1->Show();
    Form1->Close();
    // No loop runs here: closing the main form sets the flag at once, and the flag is what is
    // checked.
    EXPECT_TRUE(application->Terminated());
}

// Start-up as the entry runs it, with the error box recorded.
class StartupTest : public ApplicationFixture {
protected:
    void TearDown() override
    {
        Winsock::Testing::Reset();
        ApplicationFixture::TearDown();
        // Form1 is a global and outlives the test. Left set, it would dangle or make the null
        // checks of the next failed start report an earlier form. It is cleared last, once the
        // base has torn down.
        Form1 = nullptr;
    }

    int start()
    {
        // An exception from Initialize or CreateForm leaves the lambda before the flag is set, and
        // RunGuarded turns it into a recorded error box. The result is 0 either way, so a test
        // must look at reachedRun and shownErrors to tell success from failure.
        return RunGuarded([this] {
            application->Initialize();
            application->CreateForm(Form1);
            // The loop would wait for the user; the tests only need to know it was reached.
            reachedRun = true;
        });
    }

    bool reachedRun = false;
};

TEST_F(StartupTest, SucceedsAndReturnsZero)
{
    EXPECT_EQ(start(), 0);
    EXPECT_TRUE(reachedRun);
    EXPECT_TRUE(shownErrors.empty());
}

// One way for start-up to fail: the sockets call to break, the error code it reports, and the
// exact text the user must then see.
struct StartupFailure {
    Winsock::Testing::Call call;
    int error;
    const char* shown;
};

// GoogleTest uses this to print the parameter of a failing case. Without it the struct would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const StartupFailure& c) { return os << c.shown; }

class StartupFailures : public StartupTest, public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(StartupFailures, ShowTheErrorNeverTheWindowAndReturnZero)
{
    // Must be set before start(), since the calls it affects are made while the form loads.
    Winsock::Testing::FailNextCall(GetParam().call, GetParam().error);
    EXPECT_EQ(start(), 0);
    EXPECT_FALSE(reachedRun);
    EXPECT_EQ(Form1, nullptr);
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, GetParam().shown);
    EXPECT_EQ(shownErrors[0].caption, application->Title());
    // When Socket or Bind fails, the sockets layer has already been started, so the failed load
    // has to undo that start as well.
    EXPECT_EQ(Winsock::Testing::StartupCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SocketsLayer, StartupFailures,
    ::testing::Values(StartupFailure{Winsock::Testing::Call::WSAStartup, Winsock::WSASYSNOTREADY,
                                     "Unknown Error No. 10091."},
                      StartupFailure{Winsock::Testing::Call::Socket, Winsock::WSAENOBUFS,
                                     "Unknown Error No. 10055."},
                      StartupFailure{Winsock::Testing::Call::Bind, Winsock::WSAEACCES,
                                     "Unknown Error No. 10013."}));

TEST_F(StartupTest, APortHeldElsewhereIsShownAndTheWindowNeverMade)
{
    // Here the bind fails for real, with 10048, address in use. The holder takes the IPv4 port
    // only, which is enough to stop the start, and has to stay alive until start() returns.
    UdpPeer holder(5000, "0.0.0.0");
    EXPECT_EQ(start(), 0);
    EXPECT_FALSE(reachedRun);
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, "Unknown Error No. 10048.");
}

// The stored layout with one component's object left out.
class StartupWithoutComponent : public StartupTest,
                                public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        StartupTest::SetUp();
        // The text is copied because the registered resource is about to be replaced and TearDown
        // needs the original to put back.
        stored = std::string(FindResource("TFORM1").value());
        // Two spaces of indent pick a direct child of the form, and the colon ends the name, so a
        // longer name with the same beginning doesn't match.
        const std::string object = std::string("  object ") + GetParam() + ":";
        const std::size_t begin = stored.find(object);
        ASSERT_NE(begin, std::string::npos);
        // Ends of objects nested deeper are indented further, so the first match closes this very
        // object.
        const std::size_t end = stored.find("\n  end\n", begin);
        ASSERT_NE(end, std::string::npos);
        layout = stored;
        // The cut runs through the newline after "end", seven characters past the match, so the
        // next object starts on a line of its own.
        layout.erase(begin, end + std::strlen("\n  end\n") - begin);
        RegisterResource("TFORM1", layout);
    }

    void TearDown() override
    {
        // The registered layout outlives the test, so the full one goes back before anything else
        // loads the form.
        RegisterResource("TFORM1", stored);
        StartupTest::TearDown();
    }

    std::string stored;
    std::string layout;
};

// Before, the window came up and the first Enter or datagram called through the empty field.
TEST_P(StartupWithoutComponent, ShowsALoadErrorNamingItAndLeavesNothingOpen)
{
    EXPECT_EQ(start(), 0);
    EXPECT_FALSE(reachedRun);
    EXPECT_EQ(Form1, nullptr);
    // The absence shows only once the whole form has been read, so the error names the last line.
    // With every line ended by a newline, the number of newlines is that line's number.
    const auto lines = std::count(layout.begin(), layout.end(), '\n');
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, "Error reading Form1 line " + std::to_string(lines)
                                       + ": Component " + GetParam() + " not found.");
    EXPECT_EQ(Winsock::Testing::StartupCount(), 0);
    // This holds also for the three cases where NMUDP1 is still in the layout: the form given up
    // must take its endpoint along.
    EXPECT_EQ(Winsock::Testing::OpenSocketCount(), 0);
}

// The component's name becomes the end of the test's name. GoogleTest accepts letters, digits and
// underscores there, which all four names keep to.
INSTANTIATE_TEST_SUITE_P(Layout, StartupWithoutComponent,
                         ::testing::Values("Edt_Msg", "Edt_IpAddr", "Memo1", "NMUDP1"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(StartupTest, SomethingThatIsNotAnExceptionShowsAnEmptyBox)
{
    // An int has no message to show, so the box is still expected, but empty, and the result stays
    // 0.
    EXPECT_EQ(RunGuarded([] { throw 42; }), 0);
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, "");
}

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstPointWithAllButTheFirstLetterLowered)
{
    // "UdpChat.Test.bin" is cut at its first point to "UdpChat", then lowered after the U to
    // "Udpchat". A name that begins with a point leaves nothing, and the Ü shows that lowering
    // goes beyond ASCII.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/udpchat", "udpchat"},
        {"/opt/UdpChat.Test.bin", "Udpchat"},
        {"CHAT", "Chat"},
        {".hidden", ""},
        {"/x/grÜße.app", "grüße"},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(TApplication::TitleFromFileName(path), title) << path;
}

} // namespace
