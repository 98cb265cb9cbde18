// The conversation box: lines added after whatever it holds, collected into few edits, and seen
// by every reader in order.

#include "platform/vcl/TMemo.h"
#include "platform/vcl/TForm.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/MemoLines.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

class TMemoTest : public ApplicationFixture {
protected:
    std::vector<std::string> lines() { return MemoLines(*memo); }

    TForm* form = new TForm(application.get());
    TMemo* memo = new TMemo(form);
};

TEST_F(TMemoTest, AddStartsANewLineAfterWhatTheMemoHolds)
{
    QTest::keyClicks(memo->Widget(), "typed");
    memo->Lines()->Add("first");
    memo->Lines()->Add("");
    memo->Lines()->Add("a\r\nb\rc\nd");

    EXPECT_EQ(lines(), (std::vector<std::string>{"typed", "first", "", "a", "b", "c", "d"}));
    EXPECT_EQ(memo->Lines()->Text(), "typed\nfirst\n\na\nb\nc\nd\n");
    EXPECT_EQ(memo->Widget()->textCursor().position(),
              memo->Widget()->document()->characterCount() - 1)
        << "the caret follows the last line";
    EXPECT_EQ(memo->Lines()->Strings(7), "");
    EXPECT_EQ(memo->Lines()->Strings(-1), "");

    memo->Lines()->Clear();
    EXPECT_EQ(memo->Lines()->Count(), 0);
}

TEST_F(TMemoTest, ManyLinesArriveInOrderInFewEdits)
{
    int edits = 0;
    QObject::connect(memo->Widget()->document(), &QTextDocument::contentsChange,
                     [&](int, int, int added) { edits += added > 0; });
    constexpr int count = 1000;
    for (int i = 0; i < count; ++i)
        memo->Lines()->Add("line " + std::to_string(i));

    ASSERT_EQ(memo->Lines()->Count(), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(memo->Lines()->Strings(i), "line " + std::to_string(i));
    EXPECT_LE(edits, 5) << "lines are inserted in batches, not one by one";
}

TEST_F(TMemoTest, LinesAreInsertedBeforeTheLoopWaitsAndBeforeTheWidgetHandlesInput)
{
    QTextDocument* document = memo->Widget()->document();
    // Events still queued for the new widget would flush on their own.
    QCoreApplication::sendPostedEvents();
    memo->Lines()->Add("one");
    memo->Lines()->Add("two");
    EXPECT_EQ(document->blockCount(), 1);
    // The program's loop runs until it has to wait for the timer.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(50);
    while (wake.isActive())
        application->HandleMessage();
    EXPECT_EQ(document->blockCount(), 3);

    memo->Lines()->Add("three");
    QTest::keyClick(memo->Widget(), Qt::Key_X);
    EXPECT_EQ(document->toPlainText(), "one\ntwo\nthree\nx");
}

TEST_F(TMemoTest, LinesBeyondTheLineLimitAreDroppedWithoutTouchingEarlierOnes)
{
    memo->SetMaxLines(3);
    memo->Lines()->Add("one");
    memo->Lines()->Add("two\r\nthree\r\nfour");
    memo->Lines()->Add("five");
    EXPECT_EQ(lines(), (std::vector<std::string>{"one", "two", "three"}));
    memo->Lines()->Add("six");
    EXPECT_EQ(lines(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(TMemoTest, TextBeyondTheLimitIsDroppedWithoutTouchingEarlierLines)
{
    memo->SetMaxLength(10);
    memo->Lines()->Add("12345");
    memo->Lines()->Add("67890");
    memo->Lines()->Add("more");
    QTest::keyClick(memo->Widget(), Qt::Key_Z);
    EXPECT_EQ(lines(), (std::vector<std::string>{"12345", "6789"}));

    // A character outside the basic plane is never cut in half.
    memo->Lines()->Clear();
    memo->SetMaxLength(2);
    memo->Lines()->Add("a\xF0\x9F\x98\x80");
    EXPECT_EQ(memo->Lines()->Text(), "a");
}

} // namespace
