// The text a notification shows, and the switch in the box's menu with its saved choice.

#include "platform/desktop/NotificationText.h"
#include "platform/desktop/UserSettings.h"
#include "platform/desktop/Notifications.h"
#include "platform/vcl/forms/TForm.h"
#include "platform/vcl/memo/TMemo.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/Pump.h"
#include "tests/support/SettingsFolder.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <string>

using namespace TestSupport;

namespace {

struct BodyCase {
    const char* what;
    std::string newest;
    int unseen;
    bool markup;
    std::string body;
};

class NotificationBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(NotificationBodyTest, ShowsTheNewestLineAsText)
{
    const BodyCase& c = GetParam();
    EXPECT_EQ(NotificationText::Body(c.newest, c.unseen, c.markup), c.body);
}

const std::string ellipsis = "\u2026";

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationBodyTest,
    testing::Values(
        BodyCase{"plain", "hello", 1, true, "hello"},
        BodyCase{"markup escaped", "<b>x</b> <a href=\"u\">l</a> <img src=\"i\"/> &amp;", 1, true,
                 "&lt;b&gt;x&lt;/b&gt; &lt;a href=&quot;u&quot;&gt;l&lt;/a&gt; "
                 "&lt;img src=&quot;i&quot;/&gt; &amp;amp;"},
        BodyCase{"server without markup", "<b>x</b> &", 1, false, "<b>x</b> &"},
        BodyCase{"count since the user looked", "<i>", 3, true, "3 new messages\n&lt;i&gt;"},
        BodyCase{"breaks and controls as blanks", "a\tb\nc\r\001d\u2028e", 1, true, "a b c  d e"},
        BodyCase{"invalid bytes", "a\377b", 1, true, "a\uFFFDb"},
        BodyCase{"long line cut", repeated("a", 200), 1, true, repeated("a", 160) + ellipsis},
        BodyCase{"cut counts characters, never half of one", repeated("\U0001F600", 200), 1, true,
                 repeated("\U0001F600", 160) + ellipsis},
        BodyCase{"escaped after the cut, so no entity is cut", repeated("a", 159) + "&&&", 1, true,
                 repeated("a", 159) + "&amp;" + ellipsis},
        BodyCase{"exactly fits", repeated("a", 160), 1, true, repeated("a", 160)},
        // The box shows what was sent; the bubble must not read otherwise than the line.
        BodyCase{"bidirectional controls dropped",
                 "pay \u202Eevil\u202C \u202Aa\u202B\u202Db\u2066c\u2067d\u2068e\u2069", 1, true,
                 "pay evil abcde"},
        BodyCase{"zero-width characters dropped", "z\u200Bw\u200Cj\u200Dn\u200El\u200Fr", 1, true,
                 "zwjnlr"},
        BodyCase{"a few marks on a letter kept", "e\u0301 a\u0300\u0323\u0302\u0303", 1, true,
                 "e\u0301 a\u0300\u0323\u0302\u0303"},
        BodyCase{"a pile of marks cut to a few", "Z" + repeated("\u0301\u0308", 150) + "a\u0301", 1,
                 true, "Z\u0301\u0308\u0301\u0308a\u0301"},
        BodyCase{"marks beyond the basic plane counted too", "x" + repeated("\U0001D167", 9) + "y",
                 1, true, "x" + repeated("\U0001D167", 4) + "y"},
        BodyCase{"dropped characters do not count towards the cut",
                 repeated("\u200B", 500) + repeated("a", 160), 1, true, repeated("a", 160)}),
    [](const testing::TestParamInfo<BodyCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

class NotificationSwitchTest : public ApplicationFixture {
protected:
    // The choice is saved under the names the application object was given.
    NotificationSwitchTest()
        : ApplicationFixture({.Application = "switch-test",
                              .Organization = "switch-test-maker",
                              .DesktopFile = "switch-test"})
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        memo->Widget()->resize(200, 100);
        form->Show();
        memo->AddContextMenuEntries(AddNotificationSwitch);
    }

    // Opens the box's context menu as the menu key does; returns the switch in it.
    QAction* openSwitch()
    {
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(10, 10),
                                memo->Widget()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(memo->Widget(), &event);
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == "Notify When a Message Arrives")
                return action;
        return nullptr;
    }

    std::string saved() const
    {
        UserSettings().WaitForWrites();
        QFile file(config.filePath("switch-test-maker/switch-test.conf"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    SettingsFolder config;
    TForm* form = new TForm(application.get());
    TMemo* memo = new TMemo(form);
    QMenu* menu = nullptr;
};

TEST_F(NotificationSwitchTest, TheMenuSwitchShowsTurnsAndSavesTheChoice)
{
    QAction* notify = openSwitch();
    ASSERT_NE(notify, nullptr);
    ASSERT_TRUE(notify->isCheckable());
    // The standard entries stay above it.
    EXPECT_GT(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions().back(), notify);
    EXPECT_TRUE(notify->isChecked());
    EXPECT_TRUE(NotificationsEnabled());

    notify->trigger();
    EXPECT_FALSE(NotificationsEnabled());
    EXPECT_NE(saved().find("NotifyWhenAMessageArrives=false"), std::string::npos) << saved();
    menu->close();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activePopupWidget() == nullptr; }));

    notify = openSwitch();
    ASSERT_NE(notify, nullptr);
    EXPECT_FALSE(notify->isChecked());
    notify->trigger();
    EXPECT_TRUE(NotificationsEnabled());
    EXPECT_NE(saved().find("NotifyWhenAMessageArrives=true"), std::string::npos) << saved();
    menu->close();
}

TEST_F(NotificationSwitchTest, OffForThisRunLeavesTheSavedChoiceAndTheMenuTurnsItOnAgain)
{
    SetNotificationsEnabled(true);
    DisableNotificationsForThisRun();
    EXPECT_FALSE(NotificationsEnabled());
    QAction* notify = openSwitch();
    ASSERT_NE(notify, nullptr);
    EXPECT_FALSE(notify->isChecked());
    EXPECT_NE(saved().find("NotifyWhenAMessageArrives=true"), std::string::npos) << saved();

    notify->trigger();
    EXPECT_TRUE(NotificationsEnabled());
    menu->close();
}

} // namespace
