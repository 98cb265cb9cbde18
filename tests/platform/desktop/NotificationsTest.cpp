// The text a notification shows.

#include "platform/desktop/NotificationText.h"
#include "platform/desktop/Notifications.h"
#include "platform/desktop/UserSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the text NotificationText::Body makes from the newest line, the unseen count and whether
// markup is understood, and then that a TNotificationSwitch calls back for withdrawal as it is
// switched off. Each row of the table fixes one rule, and together they fix an order: invisible
// characters and surplus marks are dropped, the rest is cut at 160 characters, and escaping comes
// last.
struct BodyCase {
    const char* what;
    std::string newest;
    int unseen;
    bool markup;
    std::string body;
};

class NotificationBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(NotificationBodyTest, ShowsTheNewestLineAsText)
{
    const BodyCase& c = GetParam();
    EXPECT_EQ(NotificationText::Body(c.newest, c.unseen, c.markup), c.body);
}

const std::string ellipsis = "\u2026";

// Counts pieces, not bytes: 200 of a four-byte emoji are 200 characters in 800 bytes.
std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// With 159 letters and three ampersands the cut keeps 160 characters, the last a single ampersand,
// and only then is that one escaped; escaping first could cut through the entity. A letter keeps
// its first four marks, so "Z" with 300 of them is left with four, and since the surplus goes
// before the cut, no ellipsis follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationBodyTest,
    testing::Values(
        BodyCase{"plain", "hello", 1, true, "hello"},
        BodyCase{"markup escaped", "<b>x</b> <a href=\"u\">l</a> <img src=\"i\"/> &amp;", 1, true,
                 "&lt;b&gt;x&lt;/b&gt; &lt;a href=&quot;u&quot;&gt;l&lt;/a&gt; "
                 "&lt;img src=&quot;i&quot;/&gt; &amp;amp;"},
        BodyCase{"server without markup", "<b>x</b> &", 1, false, "<b>x</b> &"},
        BodyCase{"count since the user looked", "<i>", 3, true, "3 new messages\n&lt;i&gt;"},
        BodyCase{"breaks and controls as blanks", "a\tb\nc\r\001d\u2028e", 1, true, "a b c  d e"},
        BodyCase{"invalid bytes", "a\377b", 1, true, "a\uFFFDb"},
        BodyCase{"long line cut", repeated("a", 200), 1, true, repeated("a", 160) + ellipsis},
        BodyCase{"cut counts characters, never half of one", repeated("\U0001F600", 200), 1, true,
                 repeated("\U0001F600", 160) + ellipsis},
        BodyCase{"escaped after the cut, so no entity is cut", repeated("a", 159) + "&&&", 1, true,
                 repeated("a", 159) + "&amp;" + ellipsis},
        BodyCase{"exactly fits", repeated("a", 160), 1, true, repeated("a", 160)},
        // The box shows what was sent; the bubble must not read otherwise than the line.
        BodyCase{"bidirectional controls dropped",
                 "pay \u202Eevil\u202C \u202Aa\u202B\u202Db\u2066c\u2067d\u2068e\u2069", 1, true,
                 "pay evil abcde"},
        BodyCase{"zero-width characters dropped", "z\u200Bw\u200Cj\u200Dn\u200El\u200Fr", 1, true,
                 "zwjnlr"},
        BodyCase{"a few marks on a letter kept", "e\u0301 a\u0300\u0323\u0302\u0303", 1, true,
                 "e\u0301 a\u0300\u0323\u0302\u0303"},
        BodyCase{"a pile of marks cut to a few", "Z" + repeated("\u0301\u0308", 150) + "a\u0301", 1,
                 true, "Z\u0301\u0308\u0301\u0308a\u0301"},
        BodyCase{"marks beyond the basic plane counted too", "x" + repeated("\U0001D167", 9) + "y",
                 1, true, "x" + repeated("\U0001D167", 4) + "y"},
        BodyCase{"dropped characters do not count towards the cut",
                 repeated("\u200B", 500) + repeated("a", 160), 1, true, repeated("a", 160)}),
    [](const testing::TestParamInfo<BodyCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so other
        // characters become underscores and the descriptions must still differ after that. The
        // cast matters because isalnum is undefined for a negative char.
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// Each switching off, for good or for this run, asks for what shows to be withdrawn; switching
// on does not. A switch of the test's own, over settings kept in memory.
TEST(NotificationSwitch, SwitchingOffAsksForWithdrawal)
{
    TUserSettings settings({}, "test");
    int withdrawals = 0;
    TNotificationSwitch notifications(settings, [&] { ++withdrawals; });
    notifications.SetEnabled(true);
    EXPECT_EQ(withdrawals, 0);
    notifications.SetEnabled(false);
    EXPECT_EQ(withdrawals, 1);
    EXPECT_EQ(settings.Bool("Notifications/NotifyWhenAMessageArrives"), false);
    // Switched on again first, so that the second withdrawal can come only from DisableForThisRun.
    // That call turns Enabled false but leaves the stored choice true for the next run.
    notifications.SetEnabled(true);
    notifications.DisableForThisRun();
    EXPECT_EQ(withdrawals, 2);
    EXPECT_FALSE(notifications.Enabled());
    EXPECT_EQ(settings.Bool("Notifications/NotifyWhenAMessageArrives"), true);
}

} // namespace
