// The chat window on the desktop: what assistive technology reads of it, and how a line that
// arrives while the user is elsewhere asks for attention.

#include "platform/desktop/Accessibility.h"
#include "tests/app/ChatWindowFixture.h"
#include "tests/support/UdpPeer.h"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace TestSupport;

namespace {

// Swaps the window's attention hook for one that records the form it is called with, so a test can
// count alerts without a real desktop reacting. One test reads the controls through QAccessible,
// one fills and activates the message field through the same interfaces, and one has the peer send
// lines while the window is in different states, then compares the recorded alerts.
class DesktopTest : public ChatWindowFixture {
protected:
    void SetUp() override
    {
        ChatWindowFixture::SetUp();
        // Changing one member of the current set and handing it back keeps the other hooks. The
        // base SetUp must run first, because application is used here.
        TLibraryHooks hooks = application->Hooks();
        hooks.askForAttention = [this](TForm& form) { alerts.push_back(&form); };
        application->SetHooks(std::move(hooks));
    }

    void receive(const std::string& line) { receiveFrom(peer, line); }

    std::vector<TForm*> alerts;
    UdpPeer peer;
};

TEST_F(DesktopTest, TheControlsCarryTheirAccessibleNamesAndDescriptions)
{
    const struct {
        QWidget* control;
        const char* name;
        const char* description;
    } cases[] = {
        {Form1->Edt_IpAddr->Widget(), "Peer address",
         "IPv4 or IPv6 address or host name of the computer to chat with"},
        {Form1->Memo1->Widget(), "Conversation", "Messages received from the peer, one per line"},
        {Form1->Edt_Msg->Widget(), "Message", "Your message to the peer; Enter sends it"},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(c.control);
        // Stops the test before the null pointer would be dereferenced below.
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(control->text(QAccessible::Name), c.name);
        EXPECT_EQ(control->text(QAccessible::Description), c.description);
        EXPECT_EQ(control->role(), QAccessible::EditableText) << c.name;
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Form1->Widget())->text(QAccessible::Name),
              "Chatting");
}

TEST_F(DesktopTest, TheMessageFieldSendsWhenAssistiveTechnologyActivatesIt)
{
    // The stored peer is this computer, so what is sent comes back as a line.
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(Form1->Edt_Msg->Widget());
    field->editableTextInterface()->replaceText(0, -1, QStringLiteral("spoken, not typed"));
    field->actionInterface()->doAction(kActivateAction);
    // The message returns as a datagram, so events are pumped until it shows. The assertion also
    // keeps Strings(0) from reading an empty list.
    ASSERT_TRUE(PumpUntil([&] { return Form1->Memo1->Lines()->Count() == 1; }));
    EXPECT_EQ(Form1->Memo1->Lines()->Strings(0), "spoken, not typed");
    EXPECT_EQ(Form1->Edt_Msg->Text(), "");
}

TEST_F(DesktopTest, ALineAsksForAttentionOnlyWhileTheWindowIsShownButNotActive)
{
    QWidget elsewhere;
    const struct {
        const char* state;
        std::function<void()> enter;
        std::size_t alertsPerLine;
    } cases[] = {
        {"hidden", [] {}, 0},
        {"active",
         [&] {
             Form1->Show();
             QApplication::setActiveWindow(Form1->Widget());
         },
         0},
        {"another window active",
         [&] {
             elsewhere.show();
             QApplication::setActiveWindow(&elsewhere);
         },
         1},
    };
    // The order matters: the hidden case does nothing to enter its state, so it must run before
    // the case that calls Show.
    for (const auto& c : cases) {
        c.enter();
        // Drops alerts from the previous case and from the change of state itself.
        alerts.clear();
        receive("one");
        receive("two");
        // Checks the count and the form together: 1 alert per line gives {Form1, Form1}, 0 gives
        // an empty vector.
        EXPECT_EQ(alerts, std::vector<TForm*>(2 * c.alertsPerLine, Form1)) << c.state;
    }
    // Asking for attention changes nothing that the window shows.
    EXPECT_EQ(Form1->Caption(), "Chatting");
    // Three cases of two lines each: the memo also took the lines that came while the window was
    // hidden.
    EXPECT_EQ(Form1->Memo1->Lines()->Count(), 6);
}

} // namespace
