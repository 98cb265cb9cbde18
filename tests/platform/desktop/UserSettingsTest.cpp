// The user's settings: the INI text that Qt's settings read and write, read and written by the
// store both ways; what the user had never lost, whatever the temporary folder is and whatever
// the file holds; what is not a regular file of a sane size at their path ignored without
// waiting on it and left as it is; and what the store makes private whatever the umask.

#include "platform/desktop/UserSettings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Exercises TUserSettings on files in a temporary folder of each test's own, with QSettings as the
// measure of the format. The usual path is to put a file in place, open a store on it, read typed
// values, set some, and then look at the bytes or open a second store to see what reached the
// disk. A value set is sure to be in the file only after WaitForWrites or the store's end, so each
// look at the file comes after one of them. Two parameterised suites share the fixture: one varies
// TMPDIR, the other puts something unusable at the path.
const std::string kKey = "Notifications/NotifyWhenAMessageArrives";
const std::string kPeers = "Peers/Recent";

// A file that cannot be opened gives an empty string, as an empty one does, so a match with bytes
// that are not empty also shows that the file is there.
std::string fileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The folder must exist already, and earlier contents are truncated. A failed assertion returns
// from this helper alone, so the calling test goes on. The bytes are flushed as the file object
// closes at the end.
void writeFile(const std::string& path, const std::string& bytes)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

// Gives 0 when there is nothing to ask about, which no expected mode equals. The mask drops the
// file's type and keeps the permission bits, so a regular file compares as plain 0600.
mode_t modeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The conversion goes by the string's size, so an item with a zero byte in it arrives whole.
QStringList qtList(const Strings& items)
{
    QStringList list;
    for (const std::string& item : items)
        list.append(QString::fromStdString(item));
    return list;
}

// A test starts with neither the settings' folder nor the file in place. Those that put a file
// there must make the folder first, which leaves others free to begin with nothing or with a
// folder of their own mode.
class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    std::string folder() const { return home.filePath(QStringLiteral("udpchat")).toStdString(); }
    std::string path() const { return folder() + "/udpchat.conf"; }
    // A new store at each call, so a second one shows what is on the disk and not what the first
    // still remembers.
    TUserSettings open() const { return TUserSettings(path(), "udpchat"); }

    QTemporaryDir home;
};

// Texts that need the format's quoting and escapes, each a value alone and in lists.
const Strings kOddTexts = {
    "",
    "plain",
    "@at the start",
    "@@ twice",
    "@Variant(not one)",
    "@Invalid()",
    "comma, semicolon; equals=",
    " spaces around ",
    "quote \" and backslash \\",
    "tab\tnew line\ncarriage return\r",
    std::string("zero\0" "9 and \x01" "f", 14),
    "bell\a form feed\f",
    "\xC3\xBC\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
    "[Section]",
    "; not a comment",
    "10.0.0.1",
};

// Goes round in both directions: Qt writes a value, the store reads it and writes it under a
// second key, and Qt reads that one. The file is kept between rounds, so each store also has to
// cope with what the round before left in it.
TEST_F(UserSettingsTest, ValuesQtWroteReadAndValuesWrittenReadByQt)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder())));
    // No items and one empty item are different lists and must come back as different.
    std::vector<Strings> lists = {{}, {""}, {"one"}, {"a", "b"}, {"", ""}, kOddTexts};
    // Puts each odd text in front of another item, where a separator has to follow it: a text that
    // reads well alone could still run into its neighbour.
    for (const std::string& text : kOddTexts)
        lists.push_back({text, "after"});
    for (const std::string& text : kOddTexts) {
        SCOPED_TRACE(testing::PrintToString(text));
        {
            // The block ends this object before the store opens the file, since QSettings writes
            // its changes out when it is destroyed.
            QSettings qt(QString::fromStdString(path()), QSettings::IniFormat);
            qt.setValue(QStringLiteral("Test/Text"), QString::fromStdString(text));
        }
        TUserSettings read = open();
        EXPECT_EQ(read.String("Test/Text"), text);
        read.SetString("Test/Again", text);
        read.WaitForWrites();
        // Made only after the wait, so that Qt loads the file as the store finished it.
        const QSettings qt(QString::fromStdString(path()), QSettings::IniFormat);
        EXPECT_EQ(qt.value(QStringLiteral("Test/Again")).toString().toStdString(), text);
    }
    for (const Strings& list : lists) {
        SCOPED_TRACE(testing::PrintToString(list));
        {
            QSettings qt(QString::fromStdString(path()), QSettings::IniFormat);
            qt.setValue(QStringLiteral("Test/List"), qtList(list));
        }
        TUserSettings read = open();
        EXPECT_EQ(read.StringList("Test/List"), list);
        read.SetStringList("Test/Again", list);
        read.WaitForWrites();
        const QSettings qt(QString::fromStdString(path()), QSettings::IniFormat);
        EXPECT_EQ(qt.value(QStringLiteral("Test/Again")).toStringList(), qtList(list));
    }
    for (const bool value : {false, true}) {
        TUserSettings write = open();
        write.SetBool(kKey, value);
        write.WaitForWrites();
        const QSettings qt(QString::fromStdString(path()), QSettings::IniFormat);
        EXPECT_EQ(qt.value(QString::fromStdString(kKey)).toBool(), value);
        // Tells a stored false from a key that is not there: toBool above gives false for both,
        // while the store gives nothing for a missing key.
        EXPECT_EQ(open().Bool(kKey), value);
    }
}

// Among these words "false", "FALSE", "0" and an empty value are false, and "yes" and "1" are
// true. A list and the two special forms give nothing, as a missing key does, so a caller can tell
// "no answer" from "off".
TEST_F(UserSettingsTest, TruthValuesReadAsQtReadsThemAndOtherKindsAsNone)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder())));
    // The doubled backslashes put the format's own escapes into the file, not the bytes they stand
    // for.
    writeFile(path(), "[T]\nfalse=false\nFALSE=FALSE\nzero=0\nempty=\ntrue=true\nyes=yes\n"
                      "one=1\nlist=a, b\ninvalid=@Invalid()\nvariant=@Variant(\\0\\0\\0\\x2)\n");
    TUserSettings settings = open();
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {"T/false", false}, {"T/FALSE", false}, {"T/zero", false},   {"T/empty", false},
        {"T/true", true},   {"T/yes", true},    {"T/one", true},     {"T/list", std::nullopt},
        {"T/invalid", std::nullopt}, {"T/variant", std::nullopt}, {"T/missing", std::nullopt},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(settings.Bool(key), expected) << key;
    // Qt writes an empty list as @Invalid(), so that form is an empty list here although it is no
    // truth value. The @Variant form is not decoded as a list either, and a list is not joined
    // into one string.
    EXPECT_EQ(settings.StringList("T/invalid"), Strings{});
    EXPECT_EQ(settings.StringList("T/variant"), std::nullopt);
    EXPECT_EQ(settings.String("T/list"), std::nullopt);
}

// A value nested 30,000 deep, as Qt's own reader would decode it frame after frame.
std::string deepVariant()
{
    // Each level adds 19 characters of escapes, so the value is some 570,000 characters long: deep
    // enough to matter, yet under the 1 MiB that the FileOverOneMiB case goes past.
    std::string value = "@Variant(";
    for (int level = 0; level < 30000; ++level)
        value += "\\0\\0\\0\\t\\0\\0\\0\\0\\x1"; // a list of one...
    return value + "\\0\\0\\0\\x2\\0\\0\\0\\0\\a)"; // ...of the number 7
}

// Values under keys the program does not use must keep their spelling through a rewrite. That
// holds only if the store carries their text along and does not decode and encode it: the deep
// value would be costly to decode, and the half-quoted list could come back written differently.
TEST_F(UserSettingsTest, WhatTheProgramDoesNotOwnIsCarriedThroughUnread)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder())));
    const std::string other = "; the user's own note\n"
                              "[Other]\n"
                              "Deep=" + deepVariant() + "\n"
                              "Bytes=@ByteArray(\\x1\\x2)\n"
                              "Quoted=\"a, b\", c\n"
                              // Without its blank the backslash would take the line break.
                              "Escaped=a blank at the end\\ \n\n"
                              "[Peers]\n"
                              "Recent=10.0.0.1, host.example\n";
    writeFile(path(), other);
    TUserSettings settings = open();
    EXPECT_EQ(settings.StringList(kPeers), (Strings{"10.0.0.1", "host.example"}));
    // Reading alone must leave the file as it was, byte for byte.
    EXPECT_EQ(fileBytes(path()), other);

    settings.SetStringList(kPeers, {"10.0.0.2", "10.0.0.1"});
    settings.WaitForWrites();
    const std::string saved = fileBytes(path());
    // Each line is sought with its line break, so an ending that was trimmed or added to would
    // show, while the order of the lines is left open.
    EXPECT_NE(saved.find("Deep=" + deepVariant() + "\n"), std::string::npos);
    EXPECT_NE(saved.find("Bytes=@ByteArray(\\x1\\x2)\n"), std::string::npos);
    EXPECT_NE(saved.find("Quoted=\"a, b\", c\n"), std::string::npos);
    EXPECT_NE(saved.find("Escaped=a blank at the end\\ \n"), std::string::npos);
    // The new list has to stand directly under its section's heading, where the old one stood.
    EXPECT_NE(saved.find("[Peers]\nRecent=10.0.0.2, 10.0.0.1\n"), std::string::npos) << saved;
    EXPECT_EQ(open().StringList(kPeers), (Strings{"10.0.0.2", "10.0.0.1"}));
}

// The store needs no temporary folder: whatever TMPDIR is, the settings read whole and are
// written whole.
struct TemporaryFolderCase {
    const char* name;
    // The folder to name in TMPDIR, or nothing when the case cannot be made here.
    std::function<std::optional<std::string>(QTemporaryDir& scratch)> make;
};

void PrintTo(const TemporaryFolderCase& c, std::ostream* os) { *os << c.name; }

// The base fixture is already a GoogleTest test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class TemporaryFolderTest : public UserSettingsTest,
                            public ::testing::WithParamInterface<TemporaryFolderCase> {
protected:
    // The environment belongs to the whole process, so without this the tests that run later would
    // inherit the case's TMPDIR.
    void TearDown() override
    {
        if (hadTmpdir)
            qputenv("TMPDIR", savedTmpdir);
        else
            qunsetenv("TMPDIR");
    }

    // Both members are read as the fixture is built, before the test's body changes the variable.
    // The flag is needed because qgetenv gives an empty array for a variable that is unset as well
    // as for an empty one.
    const bool hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray savedTmpdir = qgetenv("TMPDIR");
};

TEST_P(TemporaryFolderTest, NeitherLosesNorIgnoresTheSettings)
{
    const std::string before = "[Encodings]\nFallbackCodePage=CP1251\n\n"
                               "[Notifications]\nNotifyWhenAMessageArrives=false\n\n"
                               "[Peers]\nRecent=10.0.0.1, host.example\n";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder())));
    writeFile(path(), before);
    // Made before TMPDIR is changed, because QTemporaryDir places itself by that variable; the
    // fixture's own folder was made earlier still.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const std::optional<std::string> tmpdir = GetParam().make(scratch);
    if (!tmpdir)
        GTEST_SKIP() << "no small file system to fill here (scripts/in-small-tmpfs)";
    qputenv("TMPDIR", QByteArray::fromStdString(*tmpdir));

    // Captured from before the store opens until its write is done, so a complaint at either step
    // fails the case even if the values are right.
    testing::internal::CaptureStderr();
    TUserSettings settings = open();
    EXPECT_EQ(settings.String("Encodings/FallbackCodePage"), "CP1251");
    EXPECT_EQ(settings.Bool(kKey), false);
    EXPECT_EQ(settings.StringList(kPeers), (Strings{"10.0.0.1", "host.example"}));
    EXPECT_EQ(fileBytes(path()), before);

    // Only the peers change. The code page and the switch must come through the rewrite, which the
    // second store then reads from the disk.
    settings.SetStringList(kPeers, {"10.0.0.9", "10.0.0.1", "host.example"});
    settings.WaitForWrites();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    TUserSettings again = open();
    EXPECT_EQ(again.String("Encodings/FallbackCodePage"), "CP1251");
    EXPECT_EQ(again.Bool(kKey), false);
    EXPECT_EQ(again.StringList(kPeers), (Strings{"10.0.0.9", "10.0.0.1", "host.example"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryFolderTest,
    ::testing::Values(
        TemporaryFolderCase{"Missing",
                            [](QTemporaryDir& scratch) -> std::optional<std::string> {
                                return scratch.filePath("missing").toStdString();
                            }},
        TemporaryFolderCase{"NotWritable",
                            [](QTemporaryDir& scratch) -> std::optional<std::string> {
                                const std::string closed =
                                    scratch.filePath("closed").toStdString();
                                // Mode 0500 lets the owner enter and list the folder but create
                                // nothing in it. If it cannot be made, the empty result skips the
                                // case.
                                if (::mkdir(closed.c_str(), 0500) != 0)
                                    return std::nullopt;
                                return closed;
                            }},
        TemporaryFolderCase{"Full",
                            [](QTemporaryDir&) -> std::optional<std::string> {
                                // The small file system is named from outside through this
                                // variable. Without it, or when nothing can be created there, the
                                // case is skipped and does not fail.
                                const QByteArray small = qgetenv("UDPCHAT_SMALL_TMPFS");
                                if (small.isEmpty())
                                    return std::nullopt;
                                const std::string filler = small.toStdString() + "/filler";
                                QFile file(QString::fromStdString(filler));
                                if (!file.open(QIODevice::WriteOnly))
                                    return std::nullopt;
                                const QByteArray block(4096, 'x');
                                // Ends at the first write that fails or falls short, which is when
                                // no room is left, so the variable must name a file system that is
                                // really small. The filler stays behind because the folder has to
                                // be full still when the store runs.
                                while (file.write(block) == block.size()) {
                                }
                                return small.toStdString();
                            }}),
    [](const ::testing::TestParamInfo<TemporaryFolderCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(UserSettingsTest, WhatItMakesIsPrivateWhateverTheUmask)
{
    // Under 022 a folder asked for with 0777 comes out as 0755 and a file asked for with 0666 as
    // 0644. The 0700 and 0600 expected below can therefore not come from the umask and must be the
    // store's own doing.
    const mode_t umaskBefore = ::umask(022);
    // A new account: not even the configuration folder is there.
    const std::string config = home.filePath("config").toStdString();
    const std::string file = config + "/udpchat/udpchat.conf";
    {
        TUserSettings settings(file, "udpchat");
        settings.SetBool(kKey, false);
    } // the store's end waits for its writes
    // Both levels were missing, so the parent made on the way has to be as private as the folder
    // that holds the file.
    EXPECT_EQ(modeOf(config), 0700u);
    EXPECT_EQ(modeOf(config + "/udpchat"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    // One an earlier version made readable by all is private after its next write.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    {
        TUserSettings settings(file, "udpchat");
        EXPECT_EQ(settings.Bool(kKey), false);
        settings.SetBool(kKey, true);
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(TUserSettings(file, "udpchat").Bool(kKey), true);
    // Nothing of the writes is left beside it.
    EXPECT_EQ(QDir(QString::fromStdString(config + "/udpchat"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("udpchat.conf")});
    ::umask(umaskBefore);
}

TEST_F(UserSettingsTest, ValuesGoThroughASymbolicLinkAndTheOtherKeysStay)
{
    // Where the settings are a link into a folder of the user's own, both are kept.
    const QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const std::string target = elsewhere.filePath(QStringLiteral("chat.conf")).toStdString();
    writeFile(target, "[Other]\nKept=yes\n\n[Notifications]\nNotifyWhenAMessageArrives=false\n");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder())));
    ASSERT_EQ(::symlink(target.c_str(), path().c_str()), 0);

    {
        TUserSettings settings = open();
        EXPECT_EQ(settings.Bool(kKey), false);
        // The second peer has a comma, an equals sign, quotes and a semicolon, so it cannot be
        // written without quoting.
        settings.SetStringList(kPeers, {"10.0.0.1", "host, with = \"odd\" ;"});
        settings.SetBool(kKey, true);
    }
    TUserSettings again = open();
    EXPECT_EQ(again.Bool(kKey), true);
    EXPECT_EQ(again.StringList(kPeers), (Strings{"10.0.0.1", "host, with = \"odd\" ;"}));
    EXPECT_EQ(again.String("Other/Kept"), "yes");
    // Had the store put a new file in place of the path itself, the link would be gone and the
    // target would still hold the old values.
    EXPECT_EQ(QFile::symLinkTarget(QString::fromStdString(path())).toStdString(), target);
    // Fixes the bytes of the result: the foreign section is untouched, the switch changes where it
    // stood, and the new section goes to the end after a blank line, although the peers were set
    // first.
    EXPECT_EQ(fileBytes(target), "[Other]\nKept=yes\n\n[Notifications]\n"
                                 "NotifyWhenAMessageArrives=true\n\n"
                                 "[Peers]\nRecent=10.0.0.1, \"host, with = \\\"odd\\\" ;\"\n");
}

struct SpoiledCase {
    const char* name;
    // Puts something that is not a file of settings the store may replace at path.
    std::function<void(const std::string& path)> spoil;
    // Whether it is still there as it was.
    std::function<bool(const std::string& path)> intact;
};

void PrintTo(const SpoiledCase& c, std::ostream* os) { *os << c.name; }

// Looks at the entry itself and does not follow it, so a link to a device counts as a link. The
// mask leaves only the file's type, and a path with nothing at it is of no kind.
bool isKind(const std::string& path, mode_t kind)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == kind;
}

// A file of real settings, grown past 1 MiB with comments: were it read, the value would show.
std::string largeSettings()
{
    // Each added line is 81 bytes: two for the comment's start, 78 letters and the line break. The
    // loop stops at the first size that is not below 2 MiB, at most 80 bytes past it. The result
    // is the same at each call, so the intact check can compare the file with a new copy.
    std::string bytes = "[Notifications]\nNotifyWhenAMessageArrives=false\n";
    while (bytes.size() < 2 * 1024 * 1024)
        bytes += "; " + std::string(78, 'x') + "\n";
    return bytes;
}

// Settings with a line that is none: were it written back, "Kept" and the line would be lost.
const std::string kNotSettings =
    "[Notifications]\nNotifyWhenAMessageArrives=false\nthis line is not a key\n[Other]\nKept=yes\n";

class SpoiledSettingsTest : public UserSettingsTest,
                            public ::testing::WithParamInterface<SpoiledCase> {};

TEST_P(SpoiledSettingsTest, AreIgnoredUntouchedWithOneLineAndTheDefaultsHold)
{
    const SpoiledCase& c = GetParam();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder())));
    c.spoil(path());
    // An assertion that fails inside spoil leaves only that function, so this check is what stops
    // the test when the case could not be set up. The same question is asked again after a value
    // was set.
    ASSERT_TRUE(c.intact(path()));

    // A FIFO that were opened here would never return: the test would time out.
    testing::internal::CaptureStderr();
    TUserSettings settings = open();
    // Asked for outright, so that the reading and its complaint fall within the capture, whenever
    // the store would otherwise read.
    settings.Load();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(path()), std::string::npos) << err;
    // Must be nothing and not false: several of these files do contain the key with the value
    // false, so a store that used a part it could make out would show it here.
    EXPECT_EQ(settings.Bool(kKey), std::nullopt);
    EXPECT_FALSE(settings.Writable());

    // Kept for this run; what is there is not ours to replace.
    settings.SetBool(kKey, false);
    EXPECT_EQ(settings.Bool(kKey), false);
    // No write is expected, but waiting makes sure that one begun all the same would be finished
    // before the path is looked at.
    settings.WaitForWrites();
    EXPECT_TRUE(c.intact(path()));
    // The System filter is what makes Qt list a FIFO. Just the one name may be there, so a
    // temporary file left beside it would fail the case too.
    EXPECT_EQ(QDir(QString::fromStdString(folder()))
                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                             | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("udpchat.conf")});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpoiledSettingsTest,
    ::testing::Values(
        SpoiledCase{"Fifo",
                    [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                    [](const std::string& path) { return isKind(path, S_IFIFO); }},
        SpoiledCase{"Folder",
                    [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
                    [](const std::string& path) { return isKind(path, S_IFDIR); }},
        SpoiledCase{"FileOverOneMiB",
                    [](const std::string& path) { writeFile(path, largeSettings()); },
                    [](const std::string& path) { return fileBytes(path) == largeSettings(); }},
        SpoiledCase{"NotSettings", [](const std::string& path) { writeFile(path, kNotSettings); },
                    [](const std::string& path) { return fileBytes(path) == kNotSettings; }},
        // Written back, the open quote would take in the keys set after it.
        SpoiledCase{"QuoteLeftOpen",
                    [](const std::string& path) {
                        writeFile(path, "[Notifications]\nNotifyWhenAMessageArrives=\"false\n");
                    },
                    [](const std::string& path) {
                        return fileBytes(path) == "[Notifications]\nNotifyWhenAMessageArrives=\"false\n";
                    }},
        SpoiledCase{"SectionNotClosed",
                    [](const std::string& path) { writeFile(path, "[Notifications\nA=b\n"); },
                    [](const std::string& path) {
                        return fileBytes(path) == "[Notifications\nA=b\n";
                    }},
        SpoiledCase{"SymbolicLinkToDevZero",
                    [](const std::string& path) {
                        // Reading this device never comes to an end, so what the link leads to has
                        // to be judged before it is read. The link itself is no reason to refuse:
                        // the test above has one to a regular file followed.
                        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
                    },
                    [](const std::string& path) {
                        return isKind(path, S_IFLNK)
                               && QFile::symLinkTarget(QString::fromStdString(path))
                                      == QStringLiteral("/dev/zero");
                    }}),
    [](const ::testing::TestParamInfo<SpoiledCase>& info) { return std::string(info.param.name); });

// Nothing stands at the path here, unlike in the suite above, so the store has nothing to refuse
// and the trouble comes only with the write.
TEST_F(UserSettingsTest, AFailedWriteSaysWhyAndKeepsTheValueForTheRun)
{
    // A folder the user may not write in (this runs as an ordinary account).
    ASSERT_EQ(::mkdir(folder().c_str(), 0500), 0);
    testing::internal::CaptureStderr();
    {
        // The store also ends within the capture, so a second complaint on its way out would raise
        // the count of lines below to two.
        TUserSettings settings = open();
        settings.SetBool(kKey, false);
        settings.WaitForWrites();
        EXPECT_EQ(settings.Bool(kKey), false);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The last words are the system's own text for the error, so this relies on messages being in
    // English.
    EXPECT_NE(err.find("settings not saved in " + path() + ": Permission denied"),
              std::string::npos)
        << err;
    // A failed write may leave nothing behind, hidden files included. The folder's mode still
    // allows listing it.
    EXPECT_TRUE(QDir(QString::fromStdString(folder())).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
}

} // namespace
