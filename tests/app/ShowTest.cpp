// Every datagram that arrives becomes a new last line of the conversation box.

#include "tests/app/ChatWindowFixture.h"
#include "platform/desktop/UserSettings.h"
#include "tests/support/MemoLines.h"
#include "tests/support/UdpPeer.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QTextCursor>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace TestSupport;
using ::testing::ElementsAreArray;

namespace {

class ShowTest : public ChatWindowFixture {
protected:
    std::vector<std::string> lines() { return MemoLines(*Form1->Memo1); }

    bool waitForLines(int count)
    {
        return PumpUntil([&] { return Form1->Memo1->Lines()->Count() >= count; });
    }

    // The settings file as the next run reads it.
    std::string savedSettings() const
    {
        application->Settings().WaitForWrites();
        QFile file(settingsFolder.filePath("udpchat/udpchat.conf"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    UdpPeer peer;
};

TEST_F(ShowTest, EachDatagramIsShownWholeUpToItsFirstZeroByte)
{
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"hello", {"hello"}},
        {std::string(99, 'a'), {std::string(99, 'a')}},
        {std::string(100, 'b'), {std::string(100, 'b')}},
        {std::string(NMUDP::ReceiveBufferSize, 'c'), {std::string(NMUDP::ReceiveBufferSize, 'c')}},
        {std::string("abc\0def", 7), {"abc"}},
        {"", {""}},
        // Too long for the endpoint: a failed receive, shown as an empty line.
        {std::string(NMUDP::ReceiveBufferSize + 1, 'd'), {""}},
        {"one\r\ntwo", {"one", "two"}},
        // Not valid UTF-8: read in the fallback code page, Windows-1252 unless the user chose
        // another; a byte it leaves undefined is a replacement character, never a lost line.
        {"\xFF\xFE ok \x81", {"\xC3\xBF\xC3\xBE ok \xEF\xBF\xBD"}},
        {"gr\xC3\xBC\xC3\x9F"
         "e",
         {"gr\xC3\xBC\xC3\x9F"
          "e"}},
        // Characters the text box would take for the end of a line keep the datagram one line.
        {"a\xE2\x80\xA9"
         "b\xEF\xB7\x90"
         "c",
         {"a\xE2\x80\xA8"
          "b\xEF\xBF\xBD"
          "c"}},
    };
    std::vector<std::string> expected;
    for (const auto& [datagram, shown] : cases) {
        peer.sendTo(datagram, 5000);
        expected.insert(expected.end(), shown.begin(), shown.end());
        ASSERT_TRUE(waitForLines(static_cast<int>(expected.size())));
    }
    EXPECT_THAT(lines(), ElementsAreArray(expected));
    // Nothing about the sender is shown.
    EXPECT_EQ(memoText().find("127.0.0.1"), std::string::npos);
}

TEST_F(ShowTest, AnIPv6SenderIsShownAsWrittenAndRepliedToOverIPv6)
{
    UdpPeer six(0, "::1");
    six.sendTo("over six", 5000, "::1");
    ASSERT_TRUE(waitForLines(1));
    const std::optional<TLineSender> sender = Form1->Memo1->Lines()->Sender(0);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->Address, "::1");
    EXPECT_EQ(sender->Port, six.port());

    Form1->ReplyTo(*sender);
    EXPECT_EQ(Form1->Edt_IpAddr->Text(), "::1");
    // The sender listens elsewhere than on 5000 here: its port in the brackets' form.
    Form1->Edt_IpAddr->SetText("[0::1]:" + std::to_string(six.port()));
    typeAndSend("and back");
    const std::optional<Datagram> got = six.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "and back");
    EXPECT_EQ(got->fromPort, 5000);
    EXPECT_EQ(Form1->RecentPeers().Peers().front(), "[::1]:" + std::to_string(six.port()));
}

TEST_F(ShowTest, ABurstArrivesInOrderEachOnce)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        expected.push_back("line " + std::to_string(i));
        peer.sendTo(expected.back(), 5000);
    }
    ASSERT_TRUE(waitForLines(200));
    application->ProcessMessages();
    EXPECT_THAT(lines(), ElementsAreArray(expected));
}

TEST_F(ShowTest, AReceivedLineStartsOnANewLineAfterTypedText)
{
    QTest::keyClicks(Form1->Memo1->Widget(), "typed by hand");
    peer.sendTo("from the peer", 5000);
    ASSERT_TRUE(waitForLines(2));
    EXPECT_THAT(lines(), ElementsAreArray({"typed by hand", "from the peer"}));
}

// The entry of the box's context menu with this text, in the menu or in one of its submenus; the
// menu opens as the menu key opens it.
QAction* menuEntry(TMemo& memo, const QString& text)
{
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            memo.Widget()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(memo.Widget(), &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
        return nullptr;
    QList<QAction*> actions = menu->actions();
    for (qsizetype i = 0; i < actions.size(); ++i) {
        if (actions[i]->text() == text)
            return actions[i];
        if (QMenu* submenu = actions[i]->menu())
            actions.append(submenu->actions());
    }
    return nullptr;
}

void closeMenu()
{
    if (QWidget* menu = QApplication::activePopupWidget())
        menu->close();
}

TEST_F(ShowTest, ReplyToFillsThePeerFieldAndHandsTheKeyboardToTheMessageField)
{
    Form1->Show();
    QApplication::setActiveWindow(Form1->Widget());
    Form1->Edt_IpAddr->SetText("10.9.9.9");
    peer.sendTo("who is there?", 5000);
    ASSERT_TRUE(waitForLines(1));
    const std::optional<TLineSender> sender = Form1->Memo1->Lines()->Sender(0);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->Address, "127.0.0.1");
    EXPECT_EQ(sender->Port, peer.port());
    // Where the focus starts must not decide it.
    Form1->Memo1->Widget()->setFocus();
    ASSERT_TRUE(PumpUntil([] { return Form1->Memo1->Widget()->hasFocus(); }));

    // The menu key opens the menu on the caret's line.
    Form1->Memo1->Widget()->moveCursor(QTextCursor::Start);
    QAction* reply = menuEntry(*Form1->Memo1, QStringLiteral("Reply to 127.0.0.1"));
    ASSERT_NE(reply, nullptr);
    reply->trigger();
    closeMenu();
    EXPECT_EQ(Form1->Edt_IpAddr->Text(), "127.0.0.1");
    EXPECT_TRUE(PumpUntil([] { return Form1->Edt_Msg->Widget()->hasFocus(); }));
    EXPECT_EQ(lines(), std::vector<std::string>{"who is there?"});
}

TEST_F(ShowTest, TheMenusCodePageReadsAPeersTextAndIsRemembered)
{
    Form1->Show();
    QAction* cyrillic = menuEntry(*Form1->Memo1, QStringLiteral("Cyrillic (Windows-1251)"));
    ASSERT_NE(cyrillic, nullptr);
    EXPECT_FALSE(cyrillic->isChecked());
    cyrillic->trigger();
    closeMenu();
    peer.sendTo("\xCF\xF0\xE8\xE2\xE5\xF2", 5000);
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(lines().at(0), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"); // Привет

    QAction* send = menuEntry(*Form1->Memo1, QStringLiteral("Send in the Fallback Code Page"));
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(send->isChecked());
    send->trigger();
    closeMenu();
    EXPECT_TRUE(Form1->FallbackCodePage().SendInCodePage());
    QAction* checked = menuEntry(*Form1->Memo1, QStringLiteral("Cyrillic (Windows-1251)"));
    ASSERT_NE(checked, nullptr);
    EXPECT_TRUE(checked->isChecked());
    closeMenu();

    const std::string saved = savedSettings();
    EXPECT_NE(saved.find("FallbackCodePage=CP1251"), std::string::npos) << saved;
    EXPECT_NE(saved.find("SendInFallbackCodePage=true"), std::string::npos) << saved;
}

TEST_F(ShowTest, ACodePageForThisRunIsOfferedAndLeavesTheSavedChoice)
{
    Form1->FallbackCodePage().SetForThisRun("KOI8-R");
    peer.sendTo("\xF0\xD2\xC9\xD7\xC5\xD4", 5000);
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(lines().at(0), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"); // Привет
    Form1->Show();
    QAction* thisRun = menuEntry(*Form1->Memo1, QStringLiteral("KOI8-R"));
    ASSERT_NE(thisRun, nullptr);
    EXPECT_TRUE(thisRun->isChecked());
    closeMenu();
    EXPECT_NE(savedSettings().find("FallbackCodePage=CP1252"), std::string::npos);
}

} // namespace
