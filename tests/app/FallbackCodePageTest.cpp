// The saved fallback code page passes the command line's check: one it refuses is ignored with
// one line on standard error, Shift_JIS is read as CP932, and any other it takes is used.

#include "app/FallbackCodePage.h"
#include "platform/desktop/UserSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

class FallbackCodePageTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    std::string path() const { return folder.filePath("udpchat.conf").toStdString(); }

    void save(const std::string& name)
    {
        QFile file(QString::fromStdString(path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const std::string text = "[Encodings]\nFallbackCodePage=" + name + "\n";
        ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())),
                  static_cast<qint64>(text.size()));
    }

    QTemporaryDir folder;
};

TEST_F(FallbackCodePageTest, TheSavedOneIsCheckedAsTheCommandLinesIs)
{
    const std::pair<std::string, std::string> cases[] = {
        {"CP1251", "CP1251"},  {"KOI8-R", "KOI8-R"}, {"SHIFT_JIS", "CP932"},
        {"sjis", "CP932"},     {"ISO-2022-JP", "CP1252"}, {"UTF-7", "CP1252"},
        {"CP1252//TRANSLIT", "CP1252"}, {"NO-SUCH-PAGE", "CP1252"},
    };
    for (const auto& [stored, used] : cases) {
        save(stored);
        TUserSettings settings(path(), "udpchat");
        TFallbackCodePage codePage(settings);
        testing::internal::CaptureStderr();
        EXPECT_EQ(codePage.CodePage(), used) << stored;
        const std::string err = testing::internal::GetCapturedStderr();
        const bool refused = used == "CP1252";
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), refused ? 1 : 0) << stored << err;
        // Read once.
        EXPECT_EQ(codePage.CodePage(), used) << stored;
    }
}

} // namespace
