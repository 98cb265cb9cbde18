// The saver's queue: saves one after another in the order asked, each reported once from the
// event loop, and a save under way finished as the saver goes, with no report after it.

#include "platform/desktop/FileSave.h"
#include "tests/support/Pump.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestSupport;

namespace {

std::string contents(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

TEST(FileSaverTest, SavesRunInTheOrderAskedAndEachReportsOnce)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath(QStringLiteral("saved.txt")).toStdString();
    const std::string missing = folder.filePath(QStringLiteral("none/saved.txt")).toStdString();
    std::vector<std::string> reports;
    const auto report = [&](const std::string& what) {
        return [&reports, what](const std::string& error) {
            reports.push_back(what + (error.empty() ? "" : " failed"));
        };
    };
    TFileSaver saver;
    // The same file twice: the later bytes stay only if the saves ran one after the other.
    saver.SaveInBackground(path, std::string(4 << 20, 'a'), report("first"));
    saver.SaveInBackground(path, "second", report("second"));
    saver.SaveInBackground(missing, "third", report("third"));
    EXPECT_TRUE(reports.empty()) << "reported inside the call";

    ASSERT_TRUE(PumpUntil([&] { return reports.size() == 3; }));
    EXPECT_EQ(reports, (std::vector<std::string>{"first", "second", "third failed"}));
    EXPECT_EQ(contents(path), "second");
    ASSERT_TRUE(PumpUpToFence());
    EXPECT_EQ(reports.size(), 3u);
}

TEST(FileSaverTest, ASaveUnderWayIsFinishedAsTheSaverGoesAndNothingReportsAfterIt)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath(QStringLiteral("under-way.txt")).toStdString();
    const std::string behind = folder.filePath(QStringLiteral("behind.txt")).toStdString();
    const std::string bytes(16 << 20, 'x');
    int reports = 0;
    {
        TFileSaver saver;
        saver.SaveInBackground(path, bytes, [&](const std::string&) { ++reports; });
        saver.SaveInBackground(behind, "waiting", [&](const std::string&) { ++reports; });
    }
    EXPECT_EQ(contents(path), bytes);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(behind)));
    ASSERT_TRUE(PumpUpToFence());
    EXPECT_EQ(reports, 0);
}

} // namespace
