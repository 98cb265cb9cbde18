// Saving the conversation: what reaches the file, how a failed save shows, and how the command is
// reached. Runs as an ordinary account: a read-only folder stops a user, not root.

#include "platform/vcl/TSaveDialog.h"
#include "tests/app/ChatWindowFixture.h"
#include "tests/support/UdpPeer.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

std::string fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll().toStdString();
}

void writeFile(const QString& path, const std::string& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

class SaveConversationTest : public ChatWindowFixture {
protected:
    void SetUp() override
    {
        ChatWindowFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        TLibraryHooks hooks = application->Hooks();
        hooks.chooseFileToSave = [this](const TSaveDialog& dialog, TForm*) {
            dialogs.push_back(dialog.FileName);
            return chosen;
        };
        application->SetHooks(std::move(hooks));
    }

    void receive(const std::string& datagram) { receiveFrom(peer, datagram); }

    QAction* saveAction()
    {
        for (QAction* action : Form1->Memo1->Widget()->actions()) {
            if (action->text() == QStringLiteral("Save Conversation As\u2026"))
                return action;
        }
        return nullptr;
    }

    void save(const QString& path)
    {
        chosen = path.toStdString();
        QAction* action = saveAction();
        ASSERT_NE(action, nullptr);
        action->trigger();
    }

    QTemporaryDir folder;
    std::optional<std::string> chosen;
    std::vector<std::string> dialogs; // the file each dialog suggested
    UdpPeer peer;
};

TEST_F(SaveConversationTest, TheFileHoldsTheBoxsTextByteForByte)
{
    const std::string datagrams[] = {
        "plain ASCII",
        "gr\xc3\xbc\xc3\x9f"
        "e \xe2\x80\x93 \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
        "broken \xff\xfe bytes \xc3", // not UTF-8: replacement characters in the box
        "sent \xef\xbf\xbd as it is", // a replacement character on the wire
        "no\xc2\xa0"
        "break and tab\there",      // a no-break space stays one
        "one\xe2\x80\xa9paragraph", // shown as a line separator inside the line
    };
    for (const std::string& datagram : datagrams)
        receive(datagram);
    // The user's own words at the end, without a line break after them.
    Form1->Memo1->Widget()->setFocus();
    QTest::keyClicks(Form1->Memo1->Widget(), QStringLiteral("typed here"));

    const std::string expected = "plain ASCII\n"
                                 "gr\xc3\xbc\xc3\x9f"
                                 "e \xe2\x80\x93 \xe2\x9c\x93 \xe6\x97\xa5"
                                 "\xe6\x9c\xac \xf0\x9f\x98\x80\n"
                                 "broken \xef\xbf\xbd\xef\xbf\xbd bytes \xef\xbf\xbd\n"
                                 "sent \xef\xbf\xbd as it is\n"
                                 "no\xc2\xa0"
                                 "break and tab\there\n"
                                 "one\xe2\x80\xa8paragraph\n"
                                 "typed here";
    ASSERT_EQ(Form1->Memo1->Lines()->Text(), expected);

    // An earlier, longer file is replaced whole.
    const QString path = folder.filePath(QStringLiteral("chat \u00fc.txt"));
    writeFile(path, std::string(4096, 'x'));
    save(path);
    ASSERT_TRUE(PumpUntil([&] { return fileBytes(path) == expected; })) << fileBytes(path);
    EXPECT_TRUE(shownErrors.empty());
    EXPECT_EQ(dialogs, std::vector<std::string>{"conversation.txt"});
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("chat \u00fc.txt")});
}

TEST_F(SaveConversationTest, AReadOnlyFolderShowsTheBoxAndKeepsTheEarlierFile)
{
    const QString readOnly = folder.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkdir(readOnly));
    const QString path = readOnly + QStringLiteral("/conversation.txt");
    writeFile(path, "earlier conversation\n");
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
    const std::string readOnlyName = readOnly.toStdString();
    if (::access(readOnlyName.c_str(), W_OK) == 0)
        GTEST_SKIP() << "this account may write into read-only folders; run as an ordinary user";

    receive("a line that must not be lost");
    save(path);
    ASSERT_TRUE(PumpUntil([&] { return !shownErrors.empty(); }));
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].caption, application->Title());
    EXPECT_EQ(shownErrors[0].text,
              "Cannot save the conversation to \"" + path.toStdString() + "\": Permission denied.");
    EXPECT_EQ(fileBytes(path), "earlier conversation\n");
    EXPECT_EQ(QDir(readOnly).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("conversation.txt")});
    EXPECT_EQ(Form1->Memo1->Lines()->Text(), "a line that must not be lost\n");
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(SaveConversationTest, CtrlSAndTheBoxsMenuOpenTheDialog)
{
    Form1->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1->Widget()));
    chosen.reset(); // the user cancels: nothing is written, nothing shown

    // Ctrl+S works wherever the focus is in the window: here in the message field.
    Form1->Edt_Msg->Widget()->setFocus();
    QTest::keyClick(Form1->Edt_Msg->Widget(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(Form1->Edt_Msg->Text(), "Edt_Msg"); // the key typed nothing

    // The box's context menu: the standard entries, then the command with its key. The menu
    // pops up without a loop of its own, so it is open once the event is handled.
    const QPoint at(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at,
                            Form1->Memo1->Widget()->mapToGlobal(at));
    QApplication::sendEvent(Form1->Memo1->Widget(), &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "no context menu opened";
    QStringList entries;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            entries.append(action->text() + QLatin1Char('|')
                           + action->shortcut().toString(QKeySequence::PortableText));
    }
    const qsizetype save = entries.indexOf(QStringLiteral("Save Conversation As\u2026|Ctrl+S"));
    EXPECT_GT(save, 0) << entries.join(u',').toStdString(); // below Qt's own entries
    for (QAction* action : menu->actions()) {
        if (action->text().startsWith(QStringLiteral("Save Conversation")))
            action->trigger();
    }
    menu->close();
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_TRUE(shownErrors.empty());
}

} // namespace
