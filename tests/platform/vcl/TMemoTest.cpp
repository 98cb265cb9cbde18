// The conversation box: lines added after whatever it holds, collected into few bounded edits,
// seen by every reader in order; the newest lines kept; each line painted in its own rows.

#include "platform/vcl/memo/TMemo.h"
#include "platform/vcl/forms/TForm.h"
#include "platform/vcl/memo/TMemoTesting.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/MemoLines.h"
#include "tests/support/Pump.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QScreen>
#include <QtMath>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

using namespace TestSupport;

namespace {

class TMemoTest : public ApplicationFixture {
protected:
    std::vector<std::string> lines() { return MemoLines(*memo); }

    // The loop puts lines in only while they can be seen. Showing gives the memo the focus, which
    // puts in what waits: that is over before the test adds its lines.
    void showForm()
    {
        form->Widget()->show();
        QCoreApplication::processEvents();
    }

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
    constexpr int count = 3 * TMemo::kFlushLineCount + 7;
    for (int i = 0; i < count; ++i)
        memo->Lines()->Add("line " + std::to_string(i));

    ASSERT_EQ(memo->Lines()->Count(), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(memo->Lines()->Strings(i), "line " + std::to_string(i));
    EXPECT_LE(edits, 4) << "lines are inserted in batches, not one by one";
}

TEST_F(TMemoTest, LinesAreInsertedByTheLoopAndBeforeTheWidgetHandlesInput)
{
    QTextDocument* document = memo->Widget()->document();
    showForm();
    // Events still queued for the new widget would flush on their own.
    QCoreApplication::sendPostedEvents();
    memo->Lines()->Add("one");
    memo->Lines()->Add("two");
    EXPECT_EQ(document->blockCount(), 1);
    // The program's loop puts them in, within a few frames.
    QElapsedTimer deadline;
    deadline.start();
    while (document->blockCount() < 3 && deadline.elapsed() < 5000)
        application->HandleMessage();
    EXPECT_EQ(document->blockCount(), 3);

    memo->Lines()->Add("three");
    QTest::keyClick(memo->Widget(), Qt::Key_X);
    EXPECT_EQ(document->toPlainText(), "one\ntwo\nthree\nx");
}

// A burst far larger than one insert: one Add with many line breaks, or many long lines.
struct Burst {
    const char* name;
    int lines;
    std::size_t lineLength;
};

void PrintTo(const Burst& burst, std::ostream* os) { *os << burst.name; }

class TMemoBurstTest : public TMemoTest, public ::testing::WithParamInterface<Burst> {};

TEST_P(TMemoBurstTest, GoesInOverSeveralTurnsOfTheLoopAndInOrder)
{
    const Burst burst = GetParam();
    showForm();
    std::vector<std::string> expected;
    std::string text;
    for (int i = 0; i < burst.lines; ++i) {
        std::string line = std::to_string(i);
        line.resize(burst.lineLength, 'x');
        expected.push_back(line);
        text += (i > 0 ? "\n" : "") + line;
    }

    // Counts the turns of the loop: the timer fires once in each.
    int turns = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
    tick.start(0);
    std::vector<std::pair<TMemoTesting::Insert, int>> inserts;
    TMemoTesting::ObserveInserts(*memo, {{}, [&](const TMemoTesting::Insert& insert) {
                                             inserts.emplace_back(insert, turns);
                                         }});

    memo->Lines()->Add(text);
    QTextDocument* document = memo->Widget()->document();
    QElapsedTimer deadline;
    deadline.start();
    while (document->blockCount() <= burst.lines && deadline.elapsed() < 10000)
        application->HandleMessage();
    TMemoTesting::ObserveInserts(*memo, {});

    ASSERT_GE(inserts.size(), 3u);
    for (std::size_t i = 0; i < inserts.size(); ++i) {
        const TMemoTesting::Insert& insert = inserts[i].first;
        EXPECT_LE(insert.lines, TMemo::kFlushLineCount) << "insert " << i;
        EXPECT_LE(insert.characters, TMemo::kFlushTextLength) << "insert " << i;
        if (i > 0) {
            EXPECT_GT(inserts[i].second, inserts[i - 1].second)
                << "the loop did not turn between inserts " << i - 1 << " and " << i;
        }
    }
    EXPECT_EQ(lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Bursts, TMemoBurstTest,
                         ::testing::Values(Burst{"ManyShortLines", 5 * TMemo::kFlushLineCount, 1},
                                           Burst{"LongLines", 200, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fonts for a writing system the memo has not shown yet are found and loaded while its first
// line is laid out, tens of milliseconds that no earlier insert's cost foretells: such a line goes
// in on an insert of its own, and the lines in writing systems already shown gather as before.
TEST_F(TMemoTest, TheFirstLineInAnotherWritingSystemGoesInAlone)
{
    const std::vector<std::string> added = {
        "latin", "caf\u00e9",
        "\u0928\u092e\u0938\u094d\u0924\u0947", // Devanagari
        "latin", "latin",
        "\u0928\u092e\u0938\u094d\u0924\u0947", // Devanagari again
        "\u0645\u0631\u062d\u0628\u0627 \u05e9\u05dc\u05d5\u05dd", // Arabic and Hebrew
        "latin", "\U0001F600 \u2603", // symbols of no one writing system
        "latin", "latin"};
    std::string text;
    for (const std::string& line : added)
        text += (text.empty() ? "" : "\n") + line;
    showForm();

    // Lines per insert, in order.
    std::vector<int> inserts;
    TMemoTesting::ObserveInserts(*memo, {{}, [&](const TMemoTesting::Insert& insert) {
                                             inserts.push_back(insert.lines);
                                         }});
    memo->Lines()->Add(text);
    QTextDocument* document = memo->Widget()->document();
    QElapsedTimer deadline;
    deadline.start();
    while (document->blockCount() <= static_cast<int>(added.size()) && deadline.elapsed() < 10000)
        application->HandleMessage();
    TMemoTesting::ObserveInserts(*memo, {});

    EXPECT_EQ(lines(), added);
    // The line each insert started with, and how many it held.
    std::map<int, int> insertAt;
    int start = 0;
    for (const int count : inserts) {
        insertAt[start] = count;
        start += count;
    }
    for (const int first : {1, 2, 6, 8})
        EXPECT_EQ(insertAt.count(first) ? insertAt[first] : 0, 1) << "line " << first;
}

// A bound, what happens to the memo, and the lines it holds afterwards.
struct BoundCase {
    const char* name;
    int maxLines;
    int maxLength;
    std::function<void(TMemo&)> act;
    std::vector<std::string> expected;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class TMemoBoundTest : public TMemoTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(TMemoBoundTest, OldestWholeLinesLeave)
{
    memo->SetMaxLines(GetParam().maxLines);
    memo->SetMaxLength(GetParam().maxLength);
    GetParam().act(*memo);
    EXPECT_EQ(lines(), GetParam().expected);
}

void add(TMemo& memo, std::initializer_list<const char*> added)
{
    for (const char* text : added)
        memo.Lines()->Add(text);
}

void paste(TMemo& memo, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    memo.Widget()->paste();
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, TMemoBoundTest,
    ::testing::Values(
        BoundCase{"ByLines",
                  3,
                  0,
                  [](TMemo& m) {
                      add(m, {"one", "two\r\nthree\r\nfour", "five"});
                  },
                  {"three", "four", "five"}},
        // Line breaks count.
        BoundCase{"ExactlyFull",
                  0,
                  12,
                  [](TMemo& m) {
                      add(m, {"aaa", "bbb", "ccc"});
                  },
                  {"aaa", "bbb", "ccc"}},
        BoundCase{"ByCharacters",
                  0,
                  12,
                  [](TMemo& m) {
                      add(m, {"aaa", "bbb", "ccc", "dd"});
                  },
                  {"bbb", "ccc", "dd"}},
        BoundCase{"ALineLongerThanTheMemoKeepsItsStart",
                  0,
                  4,
                  [](TMemo& m) {
                      add(m, {"first", "abcdefgh"});
                  },
                  {"abc"}},
        BoundCase{
            "NeverHalfACharacter", 0, 3, [](TMemo& m) { add(m, {"a\xF0\x9F\x98\x80"}); }, {"a"}},
        BoundCase{"AWholeCharacterThatFits",
                  0,
                  4,
                  [](TMemo& m) { add(m, {"a\xF0\x9F\x98\x80z"}); },
                  {"a\xF0\x9F\x98\x80"}},
        BoundCase{"TypedLinesLeaveToo",
                  3,
                  0,
                  [](TMemo& m) {
                      QTest::keyClicks(m.Widget(), "typed");
                      QTest::keyClick(m.Widget(), Qt::Key_Return);
                      QTest::keyClicks(m.Widget(), "more");
                      add(m, {"x", "y"});
                  },
                  {"more", "x", "y"}},
        BoundCase{"TypingPastTheBound",
                  0,
                  10,
                  [](TMemo& m) {
                      add(m, {"aaaa", "bbbb"});
                      QTest::keyClicks(m.Widget(), "x");
                  },
                  {"bbbb", "x"}},
        BoundCase{"PastingPastTheBound",
                  0,
                  10,
                  [](TMemo& m) {
                      add(m, {"aaaa", "bbbb"});
                      paste(m, "cc\ndd");
                  },
                  {"bbbb", "cc", "dd"}},
        // A line as long as the memo holds takes no more typing or pasting.
        BoundCase{"AFullLineTakesNoMore",
                  0,
                  4,
                  [](TMemo& m) {
                      add(m, {"abc"});
                      m.Lines()->Count();
                      m.Widget()->moveCursor(QTextCursor::Start);
                      m.Widget()->moveCursor(QTextCursor::EndOfBlock);
                      QTest::keyClicks(m.Widget(), "x");
                      paste(m, "yz");
                  },
                  {"abc"}},
        BoundCase{"LoweringTheBound",
                  0,
                  0,
                  [](TMemo& m) {
                      add(m, {"a", "b", "c", "d"});
                      m.SetMaxLines(2);
                  },
                  {"c", "d"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TMemoTest, TheDefaultBoundKeepsTheNewestLines)
{
    // Added faster than the loop puts them in.
    for (int i = 0; i < TMemo::kMaxLineCount + 10; ++i)
        memo->Lines()->Add(std::to_string(i));
    ASSERT_EQ(memo->Lines()->Count(), TMemo::kMaxLineCount);
    EXPECT_EQ(memo->Lines()->Strings(0), "10");
    EXPECT_EQ(memo->Lines()->Strings(TMemo::kMaxLineCount - 1),
              std::to_string(TMemo::kMaxLineCount + 9));

    // Put in as they come; each line with its break takes 2,048 characters.
    const auto longLine = [](int i) {
        std::string line = "long " + std::to_string(i) + " ";
        line.resize(2047, 'x');
        return line;
    };
    constexpr int longLines = 600;
    for (int i = 0; i < longLines; ++i) {
        memo->Lines()->Add(longLine(i));
        application->ProcessMessages();
    }
    constexpr int held = TMemo::kMaxTextLength / 2048;
    ASSERT_EQ(memo->Lines()->Count(), held);
    EXPECT_EQ(memo->Lines()->Strings(0), longLine(longLines - held));
    EXPECT_EQ(memo->Lines()->Strings(held - 1), longLine(longLines - 1));
}

// Whether anything is painted in the viewport above row y.
bool inkAbove(QPlainTextEdit* edit, int y)
{
    const QImage image = edit->viewport()->grab().toImage();
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    for (int row = 0; row < std::min(y, image.height()); ++row) {
        for (int column = 0; column < image.width(); ++column) {
            if (image.pixel(column, row) != background)
                return true;
        }
    }
    return false;
}

// The same size and settings as the memo's widget, painted by the base class alone.
QPlainTextEdit* plainTwin(TMemo* memo, const QString& text)
{
    auto* twin = new QPlainTextEdit(memo->Widget()->parentWidget());
    QPlainTextEdit* widget = memo->Widget();
    twin->setGeometry(widget->geometry());
    twin->setLineWrapMode(widget->lineWrapMode());
    twin->setWordWrapMode(widget->wordWrapMode());
    twin->setHorizontalScrollBarPolicy(widget->horizontalScrollBarPolicy());
    twin->setVerticalScrollBarPolicy(widget->verticalScrollBarPolicy());
    twin->setPlainText(text);
    twin->moveCursor(QTextCursor::End);
    twin->show();
    return twin;
}

class TMemoPaintTest : public TMemoTest {
protected:
    void SetUp() override
    {
        form->SetWidth(400);
        form->SetHeight(400);
        memo->SetWidth(377);
        memo->SetHeight(337);
        form->Widget()->show();
    }

    void show(const std::string& text)
    {
        memo->Lines()->Add(text);
        memo->Lines()->Count();
        twin = plainTwin(memo, QString::fromStdString(text + "\n"));
        QCoreApplication::processEvents();
    }

    QPlainTextEdit* twin = nullptr;
};

TEST_F(TMemoPaintTest, StackedCombiningMarksStayInTheirLine)
{
    std::string stacked = "x";
    for (int i = 0; i < 1023; ++i)
        stacked += "\xCC\x88"; // a combining diaeresis
    show(std::string(14, '\n') + stacked);

    QTextCursor last(memo->Widget()->document()->findBlockByNumber(14));
    const int lineTop = memo->Widget()->cursorRect(last).top();
    ASSERT_GT(lineTop, 100) << "the stacked line is not near the bottom";
    ASSERT_TRUE(inkAbove(twin, lineTop)) << "without clipping the marks would not show above";
    EXPECT_FALSE(inkAbove(memo->Widget(), lineTop));
}

TEST_F(TMemoPaintTest, TextWithinItsRowsPaintsAsWithoutClipping)
{
    // Accents, descenders, a wrapped line, a selection over several lines and the caret, all in
    // view. (Ink that a font puts above a line's ascent, as the top pixels of some capitals'
    // accents, is clipped away; where a selected line ends at the very edge, the mark of its
    // selected line break may come out a pixel wider.)
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += "line " + std::to_string(i) + " grüße, çà, gjpq " + std::string(i * 10, 'w') + "\n";
    text += "last";
    show(text);
    QApplication::setCursorFlashTime(0);
    std::vector<QImage> images;
    for (QPlainTextEdit* edit : {memo->Widget(), twin}) {
        QTextCursor selection(edit->document()->findBlockByNumber(2));
        selection.setPosition(edit->document()->findBlockByNumber(6).position() + 4,
                              QTextCursor::KeepAnchor);
        edit->setTextCursor(selection);
        edit->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(edit->hasFocus());
        images.push_back(edit->viewport()->grab().toImage());
    }
    EXPECT_EQ(images[0], images[1]);
}

// Lines added while the memo shows its end scroll what it shows up by a copy and paint only what
// is new: what is on the screen afterwards is what a paint of the whole memo gives.
TEST_F(TMemoPaintTest, LinesScrolledInShowAsAWholePaintWould)
{
    QPlainTextEdit* edit = memo->Widget();
    QCoreApplication::processEvents();
    int added = 0;
    for (int step = 1; step <= 8; ++step) {
        // One line, then several at once; some wrap to two rows.
        for (int i = 0; i < step; ++i, ++added)
            memo->Lines()->Add("line " + std::to_string(added) + std::string(added % 3 * 30, 'w'));
        // In, and painted: an insert within a frame of the last paint holds its paint back to
        // the frame's end.
        QWidget* viewport = edit->viewport();
        QElapsedTimer deadline;
        deadline.start();
        while ((edit->document()->blockCount() <= added || !viewport->updatesEnabled())
               && deadline.elapsed() < 10000)
            application->HandleMessage();
        QCoreApplication::processEvents();

        const QPoint at = viewport->mapTo(form->Widget(), QPoint(0, 0));
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(form->Widget()->winId(), at.x(), at.y(),
                                              viewport->width(), viewport->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage whole = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), whole.size());
        EXPECT_EQ(shown, whole) << "after " << added << " lines";
    }
    ASSERT_GT(edit->verticalScrollBar()->value(), 0) << "the memo never scrolled";
}

// How a window goes out of sight and comes back.
struct OutOfSight {
    const char* name;
    void (*hide)(QWidget& window);
    void (*show)(QWidget& window);
};

void PrintTo(const OutOfSight& c, std::ostream* os) { *os << c.name; }

class TMemoOutOfSightTest : public TMemoPaintTest,
                            public ::testing::WithParamInterface<OutOfSight> {};

// Calls onPaint before each paint of the widget it watches.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<void()> onPaint)
        : FOnPaint(std::move(onPaint))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            FOnPaint();
        return false;
    }

private:
    std::function<void()> FOnPaint;
};

// Nobody sees a hidden or minimised window: a stream of lines meanwhile is neither put in nor
// painted, and every line is there, in order, when the window paints again.
TEST_P(TMemoOutOfSightTest, AStreamWaitsUnpaintedAndIsThereWhenShown)
{
    QPlainTextEdit* edit = memo->Widget();
    QCoreApplication::processEvents();
    GetParam().hide(*form->Widget());
    QCoreApplication::processEvents();
    bool shownAgain = false;
    int paintsAway = 0;
    int linesAtFirstPaint = -1;
    PaintWatch watch([&] {
        if (!shownAgain)
            ++paintsAway;
        else if (linesAtFirstPaint < 0)
            linesAtFirstPaint = edit->document()->blockCount() - 1;
    });
    edit->viewport()->installEventFilter(&watch);
    int inserts = 0;
    TMemoTesting::ObserveInserts(*memo, {{}, [&](const TMemoTesting::Insert&) { ++inserts; }});

    // A thousand lines a second for a tenth of a second, and a few frames after it.
    constexpr std::size_t count = 100;
    std::vector<std::string> expected;
    QTimer stream;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        expected.push_back("line " + std::to_string(expected.size()));
        memo->Lines()->Add(expected.back());
        if (expected.size() == count)
            stream.stop();
    });
    stream.start(1);
    ASSERT_TRUE(PumpUntil([&] { return !stream.isActive(); }, 10s));
    bool framesLater = false;
    QTimer::singleShot(200, [&] { framesLater = true; });
    ASSERT_TRUE(PumpUntil([&] { return framesLater; }));
    EXPECT_EQ(paintsAway, 0);
    EXPECT_EQ(inserts, 0);

    shownAgain = true;
    GetParam().show(*form->Widget());
    EXPECT_TRUE(PumpUntil([&] { return linesAtFirstPaint >= 0; }));
    TMemoTesting::ObserveInserts(*memo, {});

    EXPECT_EQ(linesAtFirstPaint, static_cast<int>(count)) << "the first paint lacked lines";
    EXPECT_EQ(lines(), expected);
}

// A flood takes many inserts, one per turn of the loop; the memo paints at most once a frame
// meanwhile (the screen shows no more), and its last paint shows the last line.
TEST_F(TMemoPaintTest, AFloodIsPaintedAtMostOnceAFrame)
{
    QPlainTextEdit* edit = memo->Widget();
    QCoreApplication::processEvents();
    std::vector<qint64> paintedAt;
    QString lastPainted;
    QElapsedTimer clock;
    clock.start();
    PaintWatch watch([&] {
        paintedAt.push_back(clock.elapsed());
        lastPainted = edit->document()->lastBlock().previous().text();
    });
    edit->viewport()->installEventFilter(&watch);
    int inserts = 0;
    TMemoTesting::ObserveInserts(*memo, {{}, [&](const TMemoTesting::Insert&) { ++inserts; }});

    constexpr int count = 4000;
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + std::string(50, 'x') + (i + 1 < count ? "\n" : "");
    memo->Lines()->Add(text);
    const QString last = QString::fromStdString("line " + std::to_string(count - 1)) + QString(50, u'x');
    EXPECT_TRUE(PumpUntil([&] { return lastPainted == last; }, 20s));
    TMemoTesting::ObserveInserts(*memo, {});

    ASSERT_GE(inserts, 5) << "the flood went in at once";
    const qint64 frame = qCeil(1000 / edit->screen()->refreshRate());
    for (std::size_t i = 1; i < paintedAt.size(); ++i)
        EXPECT_GE(paintedAt[i] - paintedAt[i - 1], frame - 1) << "paints " << i - 1 << " and " << i;
}

// Lines that come together and take more than one insert are more than the memo shows: it paints
// them once, when the last is in, not the first insert's share and then the rest. (A frame after
// the first insert it may paint what is in, if the inserts are that slow.)
TEST_F(TMemoPaintTest, LinesThatTakeTwoInsertsArePaintedOnce)
{
    QPlainTextEdit* edit = memo->Widget();
    QCoreApplication::processEvents();
    struct Paint {
        qint64 sinceFirstInsert;
        std::string lastLine;
    };
    // Paints from the first insert on: the caret's blinking may paint the box before it.
    std::vector<Paint> paints;
    QElapsedTimer sinceFirstInsert;
    int inserts = 0;
    PaintWatch watch([&] {
        if (sinceFirstInsert.isValid())
            paints.push_back({sinceFirstInsert.elapsed(),
                              edit->document()->lastBlock().previous().text().toStdString()});
    });
    edit->viewport()->installEventFilter(&watch);
    TMemoTesting::ObserveInserts(*memo, {[&] {
                                             if (!sinceFirstInsert.isValid())
                                                 sinceFirstInsert.start();
                                         },
                                         [&](const TMemoTesting::Insert&) { ++inserts; }});

    constexpr int count = 300; // 300 lines of 64 characters: more than one insert holds
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(1000 + i) + std::string(55, 'x')
                + (i + 1 < count ? "\n" : "");
    memo->Lines()->Add(text);
    const std::string last = "line " + std::to_string(1000 + count - 1) + std::string(55, 'x');
    EXPECT_TRUE(
        PumpUntil([&] { return !paints.empty() && paints.back().lastLine == last; }, 10s));
    TMemoTesting::ObserveInserts(*memo, {});

    ASSERT_GE(inserts, 2);
    const qint64 frame = qCeil(1000 / edit->screen()->refreshRate());
    for (std::size_t i = 0; i + 1 < paints.size(); ++i)
        EXPECT_GE(paints[i].sinceFirstInsert, frame - 1)
            << "a paint " << paints[i].sinceFirstInsert << " ms after the first insert showed "
            << paints[i].lastLine;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TMemoOutOfSightTest,
    ::testing::Values(OutOfSight{"Hidden", [](QWidget& w) { w.hide(); },
                                 [](QWidget& w) { w.show(); }},
                      OutOfSight{"Minimised", [](QWidget& w) { w.showMinimized(); },
                                 [](QWidget& w) { w.showNormal(); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
