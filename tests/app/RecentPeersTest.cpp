// The peers sent to before: newest first, no repeats, at most twenty, kept in the user's
// settings file, offered in the field with the completer and forgotten from the field's menu.

#include "app/RecentPeers.h"
#include "platform/desktop/UserSettings.h"
#include "platform/vcl/controls/TEdit.h"
#include "platform/vcl/forms/TForm.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/Pump.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestSupport;
using Peers = std::vector<std::string>;

namespace {

class RecentPeersTest : public ApplicationFixture {
protected:
    void SetUp() override { ASSERT_TRUE(config.isValid()); }

    std::string path() const { return config.filePath("udpchat/udpchat.conf").toStdString(); }

    // The list as the next run reads it: from the file alone, through a store of its own.
    Peers savedList()
    {
        settings.WaitForWrites();
        TUserSettings nextRun(path(), "udpchat");
        return nextRun.StringList("Peers/Recent").value_or(Peers());
    }

    QTemporaryDir config;
    TUserSettings settings{path(), "udpchat"};
    TRecentPeers peers{settings};
};

TEST_F(RecentPeersTest, NewestFirstWithoutRepeatsAtMostTwentyAndSaved)
{
    struct Step {
        std::vector<std::string> sentTo;
        Peers expected;
    };
    Peers many;
    std::vector<std::string> twentyFive;
    for (int i = 1; i <= 25; ++i)
        twentyFive.push_back("10.0.0." + std::to_string(i));
    for (int i = 25; i >= 6; --i)
        many.push_back("10.0.0." + std::to_string(i));
    const Step steps[] = {
        {{}, {}},
        {{"10.0.0.7", "host.example", "10.0.0.9"}, {"10.0.0.9", "host.example", "10.0.0.7"}},
        // A repeat moves to the front.
        {{"10.0.0.7"}, {"10.0.0.7", "10.0.0.9", "host.example"}},
        {{"10.0.0.7"}, {"10.0.0.7", "10.0.0.9", "host.example"}},
        // An IPv6 address is kept as it is written, however it was typed.
        {{"[FD00:C0DE:0:0::2]", "fd00:c0de::2", "[fd00::2]:5000"},
         {"[fd00::2]:5000", "fd00:c0de::2", "10.0.0.7", "10.0.0.9", "host.example"}},
        // Beyond twenty, the oldest leave.
        {twentyFive, many},
    };
    for (const Step& step : steps) {
        for (const std::string& peer : step.sentTo)
            peers.Remember(peer);
        EXPECT_EQ(peers.Peers(), step.expected);
        EXPECT_EQ(savedList(), step.expected);
    }
}

TEST_F(RecentPeersTest, TheFieldOffersThemAndItsMenuForgetsThem)
{
    peers.Remember("10.0.0.7");
    peers.Remember("192.168.1.20");
    peers.Remember("10.0.0.9");
    auto* form = new TForm(application.get());
    auto* edit = new TEdit(form);
    AddRecentPeersCompleter(*edit, peers);
    form->Show();
    QApplication::setActiveWindow(form->Widget());
    QLineEdit* field = edit->Widget();
    field->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return field->hasFocus(); }));
    QCompleter* completer = field->completer();
    ASSERT_NE(completer, nullptr);

    // Down: all of them, newest first.
    field->clear();
    QTest::keyClick(field, Qt::Key_Down);
    ASSERT_TRUE(PumpUntil([&] { return completer->popup()->isVisible(); }));
    EXPECT_EQ(completer->completionCount(), 3);
    EXPECT_EQ(completer->completionModel()->index(0, 0).data().toString(), "10.0.0.9");
    QTest::keyClick(completer->popup(), Qt::Key_Escape);
    ASSERT_TRUE(PumpUntil([&] { return !completer->popup()->isVisible(); }));

    // Typing: those that start so.
    QTest::keyClicks(field, "10.");
    ASSERT_TRUE(PumpUntil([&] { return completer->popup()->isVisible(); }));
    EXPECT_EQ(completer->completionCount(), 2);
    QTest::keyClick(completer->popup(), Qt::Key_Escape);

    // A peer sent to while the field shows keeps the completer current.
    peers.Remember("10.0.0.1");
    field->clear();
    QTest::keyClick(field, Qt::Key_Down);
    ASSERT_TRUE(PumpUntil([&] { return completer->popup()->isVisible(); }));
    EXPECT_EQ(completer->completionCount(), 4);
    QTest::keyClick(completer->popup(), Qt::Key_Escape);
    ASSERT_TRUE(PumpUntil([&] { return !completer->popup()->isVisible(); }));

    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            field->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(field, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* forget = menu->actions().back();
    EXPECT_EQ(forget->text(), "Forget Recent Peers");
    EXPECT_TRUE(forget->isEnabled());
    forget->trigger();
    menu->close();
    EXPECT_EQ(peers.Peers(), Peers{});
    EXPECT_TRUE(savedList().empty());
    EXPECT_EQ(edit->Suggestions(), Peers{});
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(completer->completionCount(), 0);

    // Nothing left to forget.
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
    QApplication::sendEvent(field, &event);
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->actions().back()->isEnabled());
    menu->close();
}

} // namespace
