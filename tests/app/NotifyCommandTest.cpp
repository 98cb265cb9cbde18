// The switch in the box's menu with its saved choice, and this run's own.

#include "app/ConversationMenu.h"
#include "platform/desktop/Notifications.h"
#include "platform/desktop/UserSettings.h"
#include "platform/vcl/forms/TForm.h"
#include "platform/vcl/memo/TMemo.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/Pump.h"
#include "tests/support/SettingsFolder.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <string>

using namespace TestSupport;

namespace {

// Drives the notification switch through the context menu of a real memo and compares three views
// of one choice: the action's check mark, Enabled() on the application's notifications, and the
// text of the settings file. Each test opens the menu with openSwitch(), triggers the action it
// returns and reads the file back through saved(). The menu member is replaced on every opening,
// so a menu must be closed before the next is opened.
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
        AddNotifyCommand(*memo, application->Notifications());
    }

    // Opens the box's context menu as the menu key does; returns the switch in it.
    QAction* openSwitch()
    {
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(10, 10),
                                memo->Widget()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(memo->Widget(), &event);
        // sendEvent() has run the handler by now, so the popup can be looked up at once. With no
        // popup, or one that is not a QMenu, the cast gives null.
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
        // Reading before pending writes finish could return the earlier choice.
        application->Settings().WaitForWrites();
        QFile file(config.filePath("switch-test-maker/switch-test.conf"));
        // A file that cannot be opened reads as empty, so a search for an entry fails the
        // expectation.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    SettingsFolder config;
    TForm* form = new TForm(application.get());
    // The initializer uses form, so form must stay declared before memo.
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
    EXPECT_TRUE(application->Notifications().Enabled());

    // trigger() flips a checkable action, here from checked to unchecked, but leaves the menu
    // open.
    notify->trigger();
    EXPECT_FALSE(application->Notifications().Enabled());
    EXPECT_NE(saved().find("NotifyWhenAMessageArrives=false"), std::string::npos) << saved();
    menu->close();
    // openSwitch() takes whatever popup is active, so the old menu must be gone first.
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activePopupWidget() == nullptr; }));

    notify = openSwitch();
    ASSERT_NE(notify, nullptr);
    EXPECT_FALSE(notify->isChecked());
    notify->trigger();
    EXPECT_TRUE(application->Notifications().Enabled());
    EXPECT_NE(saved().find("NotifyWhenAMessageArrives=true"), std::string::npos) << saved();
    menu->close();
}

TEST_F(NotificationSwitchTest, OffForThisRunLeavesTheSavedChoiceAndTheMenuTurnsItOnAgain)
{
    application->Notifications().SetEnabled(true);
    application->Notifications().DisableForThisRun();
    EXPECT_FALSE(application->Notifications().Enabled());
    QAction* notify = openSwitch();
    ASSERT_NE(notify, nullptr);
    EXPECT_FALSE(notify->isChecked());
    // The file still says true while Enabled() is false: switching off for this run is not saved.
    EXPECT_NE(saved().find("NotifyWhenAMessageArrives=true"), std::string::npos) << saved();

    notify->trigger();
    EXPECT_TRUE(application->Notifications().Enabled());
    menu->close();
}

} // namespace
