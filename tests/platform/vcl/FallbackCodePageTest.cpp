// The saved fallback code page passes the command line's check: one it refuses is ignored with
// one line on standard error, Shift_JIS is read as CP932, and any other it takes is used.

#include "platform/vcl/FallbackCodePage.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/SettingsFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace TestSupport;

namespace {

// Stores a code-page name in a settings file and checks which one FallbackCodePage then gives and
// how much it prints. The answer is kept after the first call, so each case writes the file,
// forgets what was read before, and only then asks. TearDown forgets it once more, so that no
// later test sees a name from here.
class FallbackCodePageTest : public ApplicationFixture {
protected:
    void SetUp() override { ASSERT_TRUE(config.isValid()); }
    void TearDown() override
    {
        ForgetSavedFallbackCodePage();
        ApplicationFixture::TearDown();
    }

    void save(const std::string& name)
    {
        ASSERT_TRUE(QDir().mkpath(config.filePath("udpchat")));
        QFile file(config.filePath("udpchat/udpchat.conf"));
        // Truncated, because the cases write the same file in turn and a shorter name would leave
        // the end of a longer one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const std::string text = "[Encodings]\nFallbackCodePage=" + name + "\n";
        ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())),
                  static_cast<qint64>(text.size()));
    }

    SettingsFolder config;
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
        // Both the settings and the name taken from them are held in memory; with either left, a
        // case could get the previous one's answer.
        UserSettingsTesting::Forget();
        ForgetSavedFallbackCodePage();
        testing::internal::CaptureStderr();
        EXPECT_EQ(FallbackCodePage(), used) << stored;
        const std::string err = testing::internal::GetCapturedStderr();
        // No case stores CP1252 itself, so that result marks a refusal, which costs exactly one
        // line; sjis becomes CP932 without any.
        const bool refused = used == "CP1252";
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), refused ? 1 : 0) << stored << err;
        // Read once.
        EXPECT_EQ(FallbackCodePage(), used) << stored;
    }
}

} // namespace
