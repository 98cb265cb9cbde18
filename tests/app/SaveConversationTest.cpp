// Saving the conversation: what reaches the file, how a failed save shows, what a save never
// replaces, and how the command is reached. Runs as an ordinary account: a read-only folder stops
// a user, not root, and root could replace a device node of the system's.

#include "platform/vcl/controls/TSaveDialog.h"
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

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>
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
        "broken \xff\xfe bytes \xc3", // not UTF-8: read in Windows-1252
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
                                 "broken \xc3\xbf\xc3\xbe bytes \xc3\x83\n"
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
    // Where the folder would not stop this account, the test would prove nothing.
    ASSERT_NE(::access(readOnlyName.c_str(), W_OK), 0)
        << "this account may write into read-only folders: run it through scripts/as-user";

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

TEST_F(SaveConversationTest, ASymbolicLinkToAFileIsWrittenThrough)
{
    const QString target = folder.filePath(QStringLiteral("kept.txt"));
    const QString link = folder.filePath(QStringLiteral("link.txt"));
    writeFile(target, "earlier conversation\n");
    ASSERT_TRUE(QFile::link(target, link));
    receive("through the link");
    save(link);
    ASSERT_TRUE(PumpUntil([&] { return fileBytes(target) == "through the link\n"; }))
        << fileBytes(target);
    EXPECT_EQ(QFile::symLinkTarget(link), target);
    EXPECT_TRUE(shownErrors.empty());
}

TEST_F(SaveConversationTest, AFullDiskSaysSoAndKeepsTheEarlierFile)
{
    const QString small = qEnvironmentVariable("UDPCHAT_SMALL_TMPFS");
    if (small.isEmpty())
        GTEST_SKIP() << "no small file system to fill (scripts/in-small-tmpfs makes one)";
    const QString path = small + QStringLiteral("/conversation.txt");
    writeFile(path, "earlier conversation\n");
    // 164,000 bytes for a file system of 64 KiB: the first write stops short, the next fails.
    for (int i = 0; i < 1640; ++i)
        Form1->Memo1->Lines()->Add(std::string(99, static_cast<char>('a' + i % 26)));
    const std::string box = memoText();
    ASSERT_EQ(box.size(), 164000u);

    save(path);
    ASSERT_TRUE(PumpUntil([&] { return !shownErrors.empty(); }));
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, "Cannot save the conversation to \"" + path.toStdString()
                                       + "\": No space left on device.");
    EXPECT_EQ(fileBytes(path), "earlier conversation\n");
    EXPECT_EQ(QDir(small).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("conversation.txt")});
    EXPECT_EQ(memoText(), box);
}

struct NodeCase {
    const char* name;
    // Makes the node in folder (or names one of the system's); returns its path.
    std::function<QString(const QTemporaryDir& folder)> make;
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

struct stat statusOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.toLocal8Bit().constData(), &status), 0) << path.toStdString();
    return status;
}

class NotAFileTest : public SaveConversationTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(NotAFileTest, IsRefusedAndLeftAsItWas)
{
    const QString path = GetParam().make(folder);
    ASSERT_FALSE(path.isEmpty());
    const struct stat before = statusOf(path);
    receive("a line that must not be lost");

    save(path);
    ASSERT_TRUE(PumpUntil([&] { return !shownErrors.empty(); }));
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, "Cannot save the conversation to \"" + path.toStdString()
                                       + "\": it is not a regular file.");
    const struct stat after = statusOf(path);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(memoText(), "a line that must not be lost\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotAFileTest,
    ::testing::Values(
        NodeCase{"Fifo",
                 [](const QTemporaryDir& folder) {
                     const QString path = folder.filePath(QStringLiteral("fifo"));
                     return ::mkfifo(path.toLocal8Bit().constData(), 0600) == 0 ? path : QString();
                 }},
        // An ordinary account cannot make a device node; it tries /dev/null, which it may not
        // replace either. Root makes one of its own rather than put the system's at stake.
        NodeCase{"DeviceNode",
                 [](const QTemporaryDir& folder) {
                     if (::geteuid() != 0)
                         return QStringLiteral("/dev/null");
                     const QString path = folder.filePath(QStringLiteral("null"));
                     return ::mknod(path.toLocal8Bit().constData(), S_IFCHR | 0666, makedev(1, 3))
                                    == 0
                                ? path
                                : QString();
                 }},
        NodeCase{"Folder",
                 [](const QTemporaryDir& folder) {
                     const QString path = folder.filePath(QStringLiteral("folder"));
                     return QDir().mkdir(path) ? path : QString();
                 }}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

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
