// The user's settings: read through a symbolic link and written back with the other keys, and
// what is not a regular file of a sane size at their path ignored without waiting on it, left
// as it is, with the defaults holding.

#include "platform/desktop/UserSettings.h"
#include "platform/desktop/UserSettingsTesting.h"
#include "tests/support/SettingsFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

namespace {

const QString kKey = QStringLiteral("Notifications/NotifyWhenAMessageArrives");

std::string fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

void writeFile(const QString& path, const std::string& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        // The settings are found under the application's names, which the program sets.
        QCoreApplication::setOrganizationName(QStringLiteral("udpchat"));
        QCoreApplication::setApplicationName(QStringLiteral("udpchat"));
    }

    QString folder() const { return config.filePath(QStringLiteral("udpchat")); }
    QString path() const { return folder() + QStringLiteral("/udpchat.conf"); }

    TestSupport::SettingsFolder config;
};

TEST_F(UserSettingsTest, ValuesGoThroughASymbolicLinkAndTheOtherKeysStay)
{
    // Where the settings are a link into a folder of the user's own, both are kept.
    const QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("chat.conf"));
    writeFile(target, "[Other]\nKept=yes\n\n[Notifications]\nNotifyWhenAMessageArrives=false\n");
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), path().toLocal8Bit().constData()), 0);

    LoadUserSettings();
    EXPECT_FALSE(UserSetting(kKey, true).toBool());
    const QStringList peers{QStringLiteral("10.0.0.1"), QStringLiteral("host, with = \"odd\" ;")};
    SetUserSetting(QStringLiteral("Recent/Peers"), peers);
    SetUserSetting(kKey, true);

    UserSettingsTesting::Forget();
    LoadUserSettings();
    EXPECT_TRUE(UserSetting(kKey, false).toBool());
    EXPECT_EQ(UserSetting(QStringLiteral("Recent/Peers")).toStringList(), peers);
    EXPECT_EQ(UserSetting(QStringLiteral("Other/Kept")).toString(), QStringLiteral("yes"));
    EXPECT_EQ(QFile::symLinkTarget(path()), target);
    EXPECT_NE(fileBytes(target).find("NotifyWhenAMessageArrives=true"), std::string::npos);
}

TEST_F(UserSettingsTest, AValueSetWithoutAFolderMakesIt)
{
    LoadUserSettings();
    EXPECT_EQ(UserSetting(kKey, QStringLiteral("default")).toString(), QStringLiteral("default"));
    SetUserSetting(kKey, false);
    EXPECT_EQ(fileBytes(path()), "[Notifications]\nNotifyWhenAMessageArrives=false\n");
}

struct SpoiledCase {
    const char* name;
    // Puts something that is not a regular file of a sane size at path.
    std::function<void(const QString& path)> spoil;
    // Whether it is still there as it was.
    std::function<bool(const QString& path)> intact;
};

void PrintTo(const SpoiledCase& c, std::ostream* os) { *os << c.name; }

bool isKind(const QString& path, mode_t kind)
{
    struct stat status {};
    return ::lstat(path.toLocal8Bit().constData(), &status) == 0
           && (status.st_mode & S_IFMT) == kind;
}

// A file of real settings, grown past 1 MiB with comments: were it read, the value would show.
std::string largeSettings()
{
    std::string bytes = "[Notifications]\nNotifyWhenAMessageArrives=false\n";
    while (bytes.size() < 2 * 1024 * 1024)
        bytes += "; " + std::string(78, 'x') + "\n";
    return bytes;
}

class SpoiledSettingsTest : public UserSettingsTest,
                            public ::testing::WithParamInterface<SpoiledCase> {};

TEST_P(SpoiledSettingsTest, AreIgnoredUntouchedWithOneLineAndTheDefaultsHold)
{
    const SpoiledCase& c = GetParam();
    ASSERT_TRUE(QDir().mkpath(folder()));
    c.spoil(path());
    ASSERT_TRUE(c.intact(path()));

    // A FIFO that were opened here would never return: the test would time out.
    testing::internal::CaptureStderr();
    LoadUserSettings();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(path().toStdString()), std::string::npos) << err;
    EXPECT_EQ(UserSetting(kKey, QStringLiteral("default")).toString(), QStringLiteral("default"));

    // Kept for this run; what is there is not ours to replace.
    SetUserSetting(kKey, false);
    EXPECT_FALSE(UserSetting(kKey, true).toBool());
    EXPECT_TRUE(c.intact(path()));
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                       | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("udpchat.conf")});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpoiledSettingsTest,
    ::testing::Values(
        SpoiledCase{"Fifo",
                    [](const QString& path) {
                        ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
                    },
                    [](const QString& path) { return isKind(path, S_IFIFO); }},
        SpoiledCase{"Folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); },
                    [](const QString& path) { return isKind(path, S_IFDIR); }},
        SpoiledCase{"FileOverOneMiB", [](const QString& path) { writeFile(path, largeSettings()); },
                    [](const QString& path) { return fileBytes(path) == largeSettings(); }},
        SpoiledCase{"SymbolicLinkToDevZero",
                    [](const QString& path) {
                        ASSERT_EQ(::symlink("/dev/zero", path.toLocal8Bit().constData()), 0);
                    },
                    [](const QString& path) {
                        return isKind(path, S_IFLNK)
                               && QFile::symLinkTarget(path) == QStringLiteral("/dev/zero");
                    }}),
    [](const ::testing::TestParamInfo<SpoiledCase>& info) { return std::string(info.param.name); });

} // namespace
