// The conversation's log: its records byte for byte, its files' names and modes, and what it does
// when the disk does not take them (full, read-only, a FIFO in a file's place). Runs as an
// ordinary account with a small file system of its own: a read-only folder stops a user, not
// root.

#include "app/ConversationLog.h"
#include "app/Unit1.h"
#include "platform/desktop/UserSettings.h"
#include "platform/vcl/memo/TMemoTesting.h"
#include "tests/app/ChatWindowFixture.h"
#include "tests/support/Pump.h"
#include "tests/support/UdpPeer.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace TestSupport;
using namespace std::chrono_literals;
using ConversationLog::TTime;

namespace {

// Central European time, written out so that no time zone database is needed: +01:00 in winter,
// +02:00 in summer.
void useCentralEuropeanTime()
{
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
}

// A UTC time written as "2026-12-17 13:03:22".
TTime utc(int year, int month, int day, int hour, int minute, int second)
{
    using namespace std::chrono;
    // The parameters hide the chrono names, hence the full qualification. No field is checked, so
    // callers must pass a real date.
    const sys_days date = year_month_day(std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day));
    // The parts are plain durations added to midnight UTC, so a large hour would carry into the
    // next day instead of failing.
    return date + hours(hour) + minutes(minute) + seconds(second);
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Callers can
// therefore poll a path before the log has created it.
std::string fileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The writer's thread raises no event when a file grows: the condition is looked at again on each
// tick of a timer, until the deadline.
bool pumpUntilOnDisk(const std::function<bool()>& condition,
                     std::chrono::milliseconds deadline = 5000ms)
{
    // No slot is connected: the timeouts only keep events coming, about a hundred a second. The
    // timer stops when it leaves scope.
    QTimer tick;
    tick.start(10);
    return PumpUntil(condition, deadline);
}

// Keeps the permission, set-id and sticky bits and drops the file type: 0100600 becomes 0600. If
// stat fails, the zeroed record gives 0, so the caller's comparison fails as well.
mode_t modeOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// One record to format: received picks the function under test, at is the instant in UTC, and
// record is the whole expected line in local time with its line end.
struct RecordCase {
    const char* name;
    bool received;
    const char* who;
    std::string text;
    TTime at;
    std::string record;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordTest : public ::testing::TestWithParam<RecordCase> {
protected:
    // Records carry local time and its offset, so the zone must be set before one is formatted.
    // The setting holds for the whole process and is not put back afterwards.
    void SetUp() override { useCentralEuropeanTime(); }
};

TEST_P(RecordTest, IsOneLineByteForByte)
{
    const RecordCase& c = GetParam();
    const std::string record = c.received ? ConversationLog::ReceivedRecord(c.at, c.who, c.text)
                                          : ConversationLog::SentRecord(c.at, c.who, c.text);
    EXPECT_EQ(record, c.record);
}

// 13:03:22 UTC is 14:03:22 at +01:00, the time most expected records begin with.
const TTime kWinter = utc(2026, 12, 17, 13, 3, 22);

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordTest,
    ::testing::Values(
        RecordCase{"Received", true, "10.0.0.7:5000", "hello there", kWinter,
                   "2026-12-17T14:03:22+01:00 < 10.0.0.7:5000 hello there\n"},
        RecordCase{"Sent", false, "10.0.0.7", "hi", kWinter,
                   "2026-12-17T14:03:22+01:00 > 10.0.0.7 hi\n"},
        RecordCase{"SentToAName", false, "host.example", "", kWinter,
                   "2026-12-17T14:03:22+01:00 > host.example \n"},
        RecordCase{"SummerTime", true, "10.0.0.7:5000", "x", utc(2026, 7, 1, 22, 30, 0),
                   "2026-07-02T00:30:00+02:00 < 10.0.0.7:5000 x\n"},
        RecordCase{"MultiLine", true, "10.0.0.7:5000", "one\r\ntwo\nthree\rfour", kWinter,
                   "2026-12-17T14:03:22+01:00 < 10.0.0.7:5000 one\\r\\ntwo\\nthree\\rfour\n"},
        RecordCase{"TabsAndBackslashes", true, "10.0.0.7:5000", "a\tb\\n", kWinter,
                   "2026-12-17T14:03:22+01:00 < 10.0.0.7:5000 a\\tb\\\\n\n"},
        RecordCase{"ControlCharacters", true, "10.0.0.7:5000",
                   "\x1b[31mred\x07\x7f\x01 \xc2\x85 \xc2\x9b", kWinter,
                   "2026-12-17T14:03:22+01:00 < 10.0.0.7:5000 "
                   "\\x1B[31mred\\x07\\x7F\\x01 \\u{0085} \\u{009B}\n"},
        RecordCase{"BidirectionalAndZeroWidthMarks", true, "10.0.0.7:5000",
                   "abc\xe2\x80\xae"
                   "fed\xe2\x80\x8b\xe2\x81\xa6\xef\xbb\xbf\xd8\x9c\xe2\x80\xa8",
                   kWinter,
                   "2026-12-17T14:03:22+01:00 < 10.0.0.7:5000 "
                   "abc\\u{202E}fed\\u{200B}\\u{2066}\\u{FEFF}\\u{061C}\\u{2028}\n"},
        RecordCase{"OtherScriptsAsTheyAre", true, "10.0.0.7:5000",
                   "gr\xc3\xbc\xc3\x9f"
                   "e \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x98\x80",
                   kWinter,
                   "2026-12-17T14:03:22+01:00 < 10.0.0.7:5000 gr\xc3\xbc\xc3\x9f"
                   "e \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xf0\x9f\x98\x80\n"},
        RecordCase{"ReceivedOverIPv6", true, "[fd00::2]:5000", "hi", kWinter,
                   "2026-12-17T14:03:22+01:00 < [fd00::2]:5000 hi\n"},
        RecordCase{"ReceivedFromALinkLocalAddress", true, "[fe80::1%veth0]:5000", "hi", kWinter,
                   "2026-12-17T14:03:22+01:00 < [fe80::1%veth0]:5000 hi\n"},
        RecordCase{"SentToAnIPv6PeerAsTyped", false, "[fd00::2]:5000", "hi", kWinter,
                   "2026-12-17T14:03:22+01:00 > [fd00::2]:5000 hi\n"},
        RecordCase{"BytesThatAreNotUtf8", false, "10.0.0.7", "a\xff\xc3(\xed\xa0\x80", kWinter,
                   "2026-12-17T14:03:22+01:00 > 10.0.0.7 a\\xFF\\xC3(\\xED\\xA0\\x80\n"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// A log in a folder of the test's own, with a clock the test sets.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The day in a file's name follows local time too, so the zone matters here beyond the
        // text of the records.
        useCentralEuropeanTime();
        ASSERT_TRUE(root.isValid());
    }

    // Nothing below root exists at the start, so unless a test makes these folders itself, the log
    // has to create all three levels.
    std::string folder() const { return root.path().toStdString() + "/data/udpchat/logs"; }
    std::string file(const char* name) const { return folder() + '/' + name; }

    // Pumps until the log's problem is what matches says.
    bool pumpUntilProblem(TConversationLog& log, const std::function<bool(const std::string&)>& matches)
    {
        // An empty problem means the log is writing normally; text means it is paused. Tests wait
        // for both changes through this one helper.
        return PumpUntil([&] { return matches(log.Problem()); }, 10s);
    }

    // Deleted with its contents when the fixture goes. The logs are locals of the test bodies, so
    // they are closed before that.
    QTemporaryDir root;
    TTime now = kWinter;
    // Reads now afresh at every call, so a test moves the log's time by assigning to now. It
    // captures this and must not outlive the fixture.
    TConversationLog::TClock clock = [this] { return now; };
};

TEST(SenderNameTest, AnIPv6SendersPortStandsApartInBrackets)
{
    // An IPv6 address is itself full of colons, so without brackets the port could not be told
    // from its last group.
    EXPECT_EQ(ConversationLog::SenderName("10.0.0.7", 5000), "10.0.0.7:5000");
    EXPECT_EQ(ConversationLog::SenderName("fd00::2", 5000), "[fd00::2]:5000");
    EXPECT_EQ(ConversationLog::SenderName("fe80::1%lo", 40000), "[fe80::1%lo]:40000");
    // A zone whose interface has gone since the datagram came.
    EXPECT_EQ(ConversationLog::SenderName("fe80::1%gone0", 5001), "[fe80::1%gone0]:5001");
}

TEST_F(LogTest, FoldersAndFilesArePrivateWhateverTheUmask)
{
    // 0 would leave open whatever the log does not restrict itself. 0277 also takes the owner's
    // write bit: a plain mkdir with 0700 would give 0500, where the next level could not be
    // created, and a file asked for with 0600 would get 0400.
    for (const mode_t mask : {mode_t(0), mode_t(0022), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        // Each round needs an empty root, otherwise the file and folders of the round before would
        // be found with their modes already right. The root is made again before the mask changes,
        // so it stays writable.
        QDir(root.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root.path()));
        // The mask belongs to the process, so it also covers files made on the writer's thread. It
        // is put back only after the log's scope has ended and the file is written.
        const mode_t before = ::umask(mask);
        {
            TConversationLog log(folder(), clock);
            log.SetKeeping(true);
            log.Received("10.0.0.7:5000", "hello");
        } // switched off: written and synced
        ::umask(before);
        EXPECT_EQ(fileBytes(file("2026-12-17.log")),
                  "2026-12-17T14:03:22+01:00 < 10.0.0.7:5000 hello\n");
        EXPECT_EQ(modeOf(folder()), 0700u);
        // The folder above the logs is created by the log as well and must be just as private.
        EXPECT_EQ(modeOf(root.path().toStdString() + "/data/udpchat"), 0700u);
        EXPECT_EQ(modeOf(file("2026-12-17.log")), 0600u);
    }
}

TEST_F(LogTest, IsWrittenWithinASecondAndAppendsToTheDaysFile)
{
    {
        // The first log is destroyed at the end of this block, so its record is on disk before the
        // second one opens the same file.
        TConversationLog log(folder(), clock);
        log.SetKeeping(true);
        log.Received("10.0.0.7:5000", "first run");
    }
    TConversationLog log(folder(), clock);
    log.SetKeeping(true);
    log.Sent("10.0.0.7", "second run");
    // Both runs must be there in order: a second run that truncated the file would lose the first
    // line. The 1500 ms deadline below leaves half a second beyond the second in the test's name.
    const std::string expected = "2026-12-17T14:03:22+01:00 < 10.0.0.7:5000 first run\n"
                                 "2026-12-17T14:03:22+01:00 > 10.0.0.7 second run\n";
    // Pumped, not closed: the writer writes by itself.
    EXPECT_TRUE(pumpUntilOnDisk([&] { return fileBytes(file("2026-12-17.log")) == expected; }, 1500ms))
        << fileBytes(file("2026-12-17.log"));
}

TEST_F(LogTest, ADayThatEndsWhileItRunsStartsTheNextDaysFile)
{
    TConversationLog log(folder(), clock);
    log.SetKeeping(true);
    now = utc(2026, 12, 17, 22, 59, 59); // 23:59:59 local
    log.Received("10.0.0.7:5000", "late");
    // The first record may not be written yet, but it must keep 23:59:59: a record's time is taken
    // when it is handed over, and that time also chooses its file.
    now += 1s;
    log.Sent("10.0.0.7", "after midnight");
    // Switching off returns only once the waiting records are written, which is why both files are
    // read straight away without pumping.
    log.SetKeeping(false);
    EXPECT_EQ(fileBytes(file("2026-12-17.log")), "2026-12-17T23:59:59+01:00 < 10.0.0.7:5000 late\n");
    EXPECT_EQ(fileBytes(file("2026-12-18.log")),
              "2026-12-18T00:00:00+01:00 > 10.0.0.7 after midnight\n");
}

// Records of a known size: "NNNNN" and padding to size bytes in all.
std::string paddedText(int index, std::size_t recordSize)
{
    // Must match what the log writes before the text for this sender and kWinter: 42 characters. A
    // 3000-byte record thus has 2957 characters of text and one line feed.
    const std::string prefix = "2026-12-17T14:03:22+01:00 < 10.0.0.7:5000 ";
    // Six digits for any index used here, so records differ and a lost or swapped one shows.
    std::string text = std::to_string(100000 + index);
    // recordSize has to exceed the prefix, the number and the line feed. Below 43 the unsigned
    // subtraction wraps and resize throws.
    text.resize(recordSize - prefix.size() - 1, '.');
    return text;
}

TEST_F(LogTest, AFullDiskPausesKeepsWholeRecordsAndGoesOnWhenThereIsRoom)
{
    // Filling a file system is only done on one named for it; with the variable unset or empty the
    // test is skipped.
    const char* small = std::getenv("UDPCHAT_SMALL_TMPFS");
    if (!small || !*small)
        GTEST_SKIP() << "no small file system to fill (scripts/in-small-tmpfs makes one)";
    const std::string logs = std::string(small) + "/logs";
    // The file system filled to one page short: the first record fits, the second stops half way.
    const std::string filler = std::string(small) + "/filler";
    {
        std::ofstream fill(filler, std::ios::binary);
        const std::string block(4096, 'f');
        // Ends when the stream fails, which is when the file system is full. The flush pushes each
        // block out, so the failure is not held back in the stream's buffer.
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())))
            fill.flush();
    }
    struct stat status {};
    ASSERT_EQ(::stat(filler.c_str(), &status), 0);
    // Gives back the last page: a filler of 256 pages is cut to 255, leaving 4096 free bytes.
    ASSERT_EQ(::truncate(filler.c_str(), (status.st_size / 4096 - 1) * 4096), 0);
    // The folder takes no page of its own on a tmpfs.
    ASSERT_EQ(::mkdir(logs.c_str(), 0700), 0);

    // Capturing starts before the log exists, so the notice cannot slip out first.
    testing::internal::CaptureStderr();
    TConversationLog log(logs, clock);
    log.SetKeeping(true);
    std::string expected;
    // Three records of 3000 bytes against 4096 free: the first fits, and only 1096 bytes of the
    // second do.
    for (int i = 0; i < 3; ++i) {
        log.Received("10.0.0.7:5000", paddedText(i, 3000));
        expected += ConversationLog::ReceivedRecord(now, "10.0.0.7:5000", paddedText(i, 3000));
    }
    ASSERT_TRUE(pumpUntilProblem(log, [](const std::string& p) { return !p.empty(); }));
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string path = logs + "/2026-12-17.log";
    EXPECT_EQ(log.Problem(), path + ": No space left on device");
    EXPECT_NE(said.find("udpchat: the conversation log is paused: " + path
                        + ": No space left on device\n"),
              std::string::npos)
        << said;
    // Only whole records: the first, not the half of the second.
    EXPECT_EQ(fileBytes(path), expected.substr(0, 3000));

    // Records go on waiting while it is paused.
    log.Sent("10.0.0.7", "while full");
    expected += ConversationLog::SentRecord(now, "10.0.0.7", "while full");
    // The stream that wrote the filler is closed by now, so removing the name frees its pages at
    // once.
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    // Nothing tells the log that there is room: it has to try again on its own.
    ASSERT_TRUE(pumpUntilProblem(log, [](const std::string& p) { return p.empty(); }));
    EXPECT_TRUE(pumpUntilOnDisk([&] { return fileBytes(path) == expected; }));
    EXPECT_EQ(fileBytes(path), expected);
}

// What takes the place of the log's folder or file, and how it is undone.
struct BlockerCase {
    // block puts the obstacle in place before the log starts and unblock removes it while the log
    // is paused. Both get the folder and the day's file. An ASSERT that fails inside one ends only
    // that function, not the test.
    const char* name;
    std::function<void(const std::string& folder, const std::string& path)> block;
    std::function<void(const std::string& folder, const std::string& path)> unblock;
    const char* problem; // said after the file's path
};

void PrintTo(const BlockerCase& c, std::ostream* os) { *os << c.name; }

// LogTest already derives from Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class BlockedLogTest : public LogTest, public ::testing::WithParamInterface<BlockerCase> {};

TEST_P(BlockedLogTest, PausesWithoutWaitingAndGoesOnByItself)
{
    // The test makes the folders itself, since the obstacle must be there before the log first
    // looks for its file.
    ASSERT_EQ(::mkdir((root.path().toStdString() + "/data").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root.path().toStdString() + "/data/udpchat").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder().c_str(), 0700), 0);
    const std::string path = file("2026-12-17.log");
    GetParam().block(folder(), path);
    // For root, access reports the folder as writable despite mode 0500, so the log would never
    // pause and the wait below would fail.
    if (std::string(GetParam().name) == "ReadOnlyFolder" && ::access(folder().c_str(), W_OK) == 0)
        GTEST_SKIP() << "this account may write into read-only folders: run it through "
                        "scripts/as-user";

    TConversationLog log(folder(), clock);
    log.SetKeeping(true);
    log.Received("10.0.0.7:5000", "one");
    ASSERT_TRUE(pumpUntilProblem(log, [](const std::string& p) { return !p.empty(); }));
    EXPECT_EQ(log.Problem(), path + ": " + GetParam().problem);
    // Handed over during the pause: it must wait behind the first record and appear after it.
    log.Sent("10.0.0.7", "two");

    GetParam().unblock(folder(), path);
    ASSERT_TRUE(pumpUntilProblem(log, [](const std::string& p) { return p.empty(); }));
    const std::string expected = "2026-12-17T14:03:22+01:00 < 10.0.0.7:5000 one\n"
                                 "2026-12-17T14:03:22+01:00 > 10.0.0.7 two\n";
    EXPECT_TRUE(pumpUntilOnDisk([&] { return fileBytes(path) == expected; })) << fileBytes(path);
    // The file is first created after the pause, and that late path must give it the private mode
    // too.
    EXPECT_EQ(modeOf(path), 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockedLogTest,
    ::testing::Values(
        BlockerCase{"ReadOnlyFolder",
                    [](const std::string& folder, const std::string&) {
                        // Reading and searching stay allowed but no entry can be added, so
                        // creating the day's file is what fails.
                        ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
                    },
                    [](const std::string& folder, const std::string&) {
                        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
                    },
                    "Permission denied"},
        // Nobody reads the FIFO: opening it for writing would wait for ever.
        BlockerCase{"FifoInTheFilesPlace",
                    [](const std::string&, const std::string& path) {
                        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                    },
                    [](const std::string&, const std::string& path) {
                        // With the name free again, the next attempt can create a regular file
                        // there.
                        ASSERT_EQ(::unlink(path.c_str()), 0);
                    },
                    "it is not a regular file"}),
    [](const ::testing::TestParamInfo<BlockerCase>& info) { return std::string(info.param.name); });

TEST_F(LogTest, RecordsBeyondTheBoundAreCountedAndSaidOnceWritingCatchesUp)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder())));
    const std::string path = file("2026-12-17.log");
    // The FIFO keeps the writer from taking anything, so every record stays in the queue and the
    // bound is reached at a known count.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    TConversationLog log(folder(), clock);
    log.SetKeeping(true);
    // 1 KiB records: 8192 fit the bound, the rest are left out.
    const std::size_t size = 1024;
    // 8192 records of 1024 bytes make 8 MiB, the most the log holds; the 100 after them are
    // dropped.
    const int total = 8192 + 100;
    std::string expected;
    for (int i = 0; i < total; ++i) {
        log.Received("10.0.0.7:5000", paddedText(i, size));
        if (i < 8192)
            expected += ConversationLog::ReceivedRecord(now, "10.0.0.7:5000", paddedText(i, size));
    }
    ASSERT_TRUE(pumpUntilProblem(log, [](const std::string& p) { return !p.empty(); }));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // The last record is sent only once writing has resumed. Handed over while the queue was full,
    // it would be dropped too and the count would be 101.
    ASSERT_TRUE(pumpUntilProblem(log, [](const std::string& p) { return p.empty(); }));
    log.Sent("10.0.0.7", "caught up");
    log.SetKeeping(false);
    // The notice is a line of its own, marked ! instead of < or >, and stands where the missing
    // records would have been.
    expected += "2026-12-17T14:03:22+01:00 ! 100 records left out: the disk did not keep up\n"
                "2026-12-17T14:03:22+01:00 > 10.0.0.7 caught up\n";
    const std::string written = fileBytes(path);
    EXPECT_EQ(written.size(), expected.size());
    // Compared as a truth value so that a mismatch prints the last 300 characters rather than two
    // texts of 8 MiB.
    EXPECT_TRUE(written == expected) << written.substr(written.size() - 300);
}

// The chat window with its log and times column, its data in a folder of the test's own.
class WindowLogTest : public ChatWindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        // Set before the base class creates the window, so that the window's log goes to this
        // folder and not to the tester's own.
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        ChatWindowFixture::SetUp();
    }

    void TearDown() override
    {
        // The window goes first, while the variable still points to the test's folder.
        ChatWindowFixture::TearDown();
        qunsetenv("XDG_DATA_HOME");
    }

    std::string todaysFile() const
    {
        return data.path().toStdString() + "/udpchat/logs/"
               + ConversationLog::DayFileName(std::chrono::system_clock::now());
    }

    // The box's context menu as it opens now: each entry's text, and whether it is checked.
    std::vector<std::string> menuEntries()
    {
        const QPoint at(5, 5);
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at,
                                Form1->Memo1->Widget()->mapToGlobal(at));
        // The event goes straight to the box's widget, and the menu is expected to be open when
        // the call returns.
        QApplication::sendEvent(Form1->Memo1->Widget(), &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // An ASSERT cannot be used in a function that returns a value, so a missing menu is
        // recorded here and an empty list returned below.
        EXPECT_NE(menu, nullptr);
        std::vector<std::string> entries;
        if (!menu)
            return entries;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                entries.push_back((action->isChecked() ? "[x] " : "") + action->text().toStdString());
        }
        // Closed so that it is not still the active popup at the next look.
        menu->close();
        return entries;
    }

    // Compares the whole entry with its mark, so a caption given without [x] is found only while
    // it is unchecked.
    bool hasEntry(const std::string& entry)
    {
        const std::vector<std::string> entries = menuEntries();
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }

    // Triggers the action on the widget without opening the menu. The caption is matched by its
    // start because a paused log adds its reason to the entry.
    void choose(const QString& caption)
    {
        for (QAction* action : Form1->Memo1->Widget()->actions()) {
            if (action->text().startsWith(caption)) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << caption.toStdString();
    }

    // The records of the file with their times left out, which the clock decides.
    std::string recordsWithoutTimes(const std::string& path)
    {
        static const std::regex time(
            "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d ");
        std::istringstream lines(fileBytes(path));
        std::string records;
        for (std::string line; std::getline(lines, line);) {
            // The time takes 25 characters and a space. The length is tested first so that substr
            // never starts past the end; a line that does not fit is returned in the text, which
            // makes the comparison fail and shows it.
            if (line.size() < 26 || !std::regex_match(line.substr(0, 26), time))
                return "<a record without its time: " + line + ">";
            records += line.substr(26) + '\n';
        }
        return records;
    }

    QTemporaryDir data;
    UdpPeer peer;
};

TEST_F(WindowLogTest, IsOffUntilChosenThenLogsWhatTheBoxTookAndWhatLeft)
{
    // Arrives while the log is off, so it must be missing from the expected records.
    receiveFrom(peer, "before the log");
    EXPECT_TRUE(hasEntry("Keep a Log of the Conversation"));
    choose(QStringLiteral("Keep a Log of the Conversation"));
    EXPECT_TRUE(hasEntry("[x] Keep a Log of the Conversation"));
    EXPECT_EQ(application->Settings().Bool("Log/KeepALogOfTheConversation"), true);

    const std::string sender = "127.0.0.1:" + std::to_string(peer.port());
    receiveFrom(peer, "plain");
    // A lone E9 is not valid UTF-8, so the line is read in the fallback code page that the fixture
    // set, and is logged as C3 A9.
    receiveFrom(peer, "caf\xe9 in the fallback code page");
    // The explicit length carries the bytes past the zero into the datagram: 8, the zero, 14, and
    // the literal's own closing zero make 24. Box and log stop at the first zero.
    receiveFrom(peer, std::string("cut here\0and not logged", 24));
    receiveFrom(peer, "two\r\nlines");
    Form1->Edt_IpAddr->SetText("127.0.0.1");
    // Two datagrams, one record; they come back to the window itself.
    typeAndSend(std::string(150, 'm') + " \xe2\x80\xae!");

    // The typed line is 155 bytes: 150 letters, a space, a three-byte mark and an exclamation
    // mark. It leaves as datagrams of 100 and 55 bytes, giving one sent record with the full text
    // and two received ones.
    const std::string expected = "< " + sender + " plain\n"
                                 "< " + sender + " caf\xc3\xa9 in the fallback code page\n"
                                 "< " + sender + " cut here\n"
                                 "< " + sender + " two\\r\\nlines\n"
                                 "> 127.0.0.1 " + std::string(150, 'm') + " \\u{202E}!\n"
                                 "< 127.0.0.1:5000 " + std::string(100, 'm') + "\n"
                                 "< 127.0.0.1:5000 " + std::string(50, 'm') + " \\u{202E}!\n";
    EXPECT_TRUE(pumpUntilOnDisk([&] { return recordsWithoutTimes(todaysFile()) == expected; }))
        << fileBytes(todaysFile());

    // Off again: nothing more is written.
    choose(QStringLiteral("Keep a Log of the Conversation"));
    EXPECT_EQ(application->Settings().Bool("Log/KeepALogOfTheConversation"), false);
    receiveFrom(peer, "after the log");
    EXPECT_EQ(recordsWithoutTimes(todaysFile()), expected);
}

TEST_F(WindowLogTest, ThePausedLogSaysSoInTheMenu)
{
    ASSERT_TRUE(QDir().mkpath(data.path() + QStringLiteral("/udpchat/logs")));
    // Placed before the log is chosen, so the very first attempt to write meets the FIFO.
    ASSERT_EQ(::mkfifo(todaysFile().c_str(), 0600), 0);
    choose(QStringLiteral("Keep a Log of the Conversation"));
    receiveFrom(peer, "waits");
    ASSERT_TRUE(PumpUntil([&] { return !Form1->Log()->Problem().empty(); }, 10s));
    EXPECT_TRUE(hasEntry("[x] Keep a Log of the Conversation (paused: " + todaysFile()
                         + ": it is not a regular file)"));
    ASSERT_EQ(::unlink(todaysFile().c_str()), 0);
    ASSERT_TRUE(PumpUntil([&] { return Form1->Log()->Problem().empty(); }, 10s));
    EXPECT_TRUE(hasEntry("[x] Keep a Log of the Conversation"));
}

TEST_F(WindowLogTest, TimesShowBesideReceivedLinesAndLeaveTheTextAsItIs)
{
    receiveFrom(peer, "first");
    receiveFrom(peer, "second\nin two lines");
    // Added without a sender or time, so it must get no label in the column.
    Form1->Memo1->Lines()->Add("a line of the program's own");
    const std::string text = memoText();
    QPlainTextEdit* box = Form1->Memo1->Widget();
    Form1->Show();
    box->resize(400, 400); // every line in view
    // The selection and the viewport's left edge are noted while the column is hidden, to be
    // compared once it shows and again once it is gone.
    box->selectAll();
    const QString selected = box->textCursor().selectedText();
    const int left = box->viewport()->geometry().left();
    EXPECT_TRUE(TMemoTesting::ShownTimes(*Form1->Memo1).empty());

    choose(QStringLiteral("Show Times"));
    EXPECT_TRUE(hasEntry("[x] Show Times"));
    EXPECT_EQ(application->Settings().Bool("View/ShowTimes"), true);
    const std::vector<std::string> shown = TMemoTesting::ShownTimes(*Form1->Memo1);
    // One for each received line, none for the program's own; the times of this very minute.
    ASSERT_EQ(shown.size(), 3u);
    for (const std::string& label : shown)
        EXPECT_TRUE(std::regex_match(label, std::regex("\\d\\d:\\d\\d"))) << label;
    // The column takes its room from the left of the text area, so the viewport moves to the
    // right.
    EXPECT_GT(box->viewport()->geometry().left(), left);
    EXPECT_EQ(memoText(), text);
    // Selected afresh with the column showing: what a user would copy must not contain the times.
    box->selectAll();
    EXPECT_EQ(box->textCursor().selectedText(), selected);

    choose(QStringLiteral("Show Times"));
    EXPECT_EQ(application->Settings().Bool("View/ShowTimes"), false);
    EXPECT_TRUE(TMemoTesting::ShownTimes(*Form1->Memo1).empty());
    EXPECT_EQ(box->viewport()->geometry().left(), left);
    EXPECT_EQ(memoText(), text);
}

TEST_F(WindowLogTest, ALineFromAnotherDayShowsItsDate)
{
    Form1->Memo1->SetShowTimes(true);
    const auto yesterday = std::chrono::system_clock::now() - 24h;
    // The braces give the sender's address, port and time of arrival, which is what makes the line
    // count as received.
    Form1->Memo1->Lines()->Add("old", {"10.0.0.7", 5000, yesterday});
    const std::vector<std::string> shown = TMemoTesting::ShownTimes(*Form1->Memo1);
    ASSERT_EQ(shown.size(), 1u);
    // The date comes before the time here, where a line of today shows hours and minutes alone.
    EXPECT_TRUE(std::regex_match(shown[0], std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d")))
        << shown[0];
}

} // namespace
