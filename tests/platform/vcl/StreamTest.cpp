// The in-memory stream and the run-time text helpers.

#include "platform/vcl/components/Exception.h"
#include "platform/vcl/components/SysUtils.h"
#include "platform/vcl/components/TMemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

namespace {

// Checks the memory stream's reads, writes, seeks and refusals, then the formatting and character
// buffer helpers. Reads and writes share one position and move it on, and the size grows only when
// a write passes the end. Where the error's message matters, a try block with FAIL() after the
// call is used, so that a missing exception fails the test too.
TEST(MemoryStream, WritesAppendAtThePositionAndReadsGiveThemBack)
{
    TMemoryStream stream;
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
    stream.WriteBuffer("", 0);
    EXPECT_EQ(stream.Size(), 0);
    for (int i = 0; i < 1000; ++i)
        stream.WriteBuffer("abcdefgh", 8);
    EXPECT_EQ(stream.Size(), 8000);
    EXPECT_EQ(stream.Position(), 8000);

    // Bytes 8 and 9, the "ab" of the second copy, become "XY". Reading six bytes from 6 gives
    // "gh", "XY" and "cd" and ends at 12; overwriting leaves the size at 8000.
    stream.SetPosition(8);
    stream.WriteBuffer("XY", 2);
    stream.SetPosition(6);
    char out[6] = {};
    stream.ReadBuffer(out, 6);
    EXPECT_EQ(std::string(out, 6), "ghXYcd");
    EXPECT_EQ(stream.Position(), 12);
    EXPECT_EQ(stream.Size(), 8000);
}

TEST(MemoryStream, AShortReadIsAReadError)
{
    TMemoryStream stream;
    stream.WriteBuffer("abc", 3);
    // Only "bc" is left from here, one byte short of the three asked for.
    stream.SetPosition(1);
    char out[3];
    try {
        stream.ReadBuffer(out, 3);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    stream.ReadBuffer(out, 0); // nothing asked, nothing missing
}

TEST(MemoryStream, GrowthBeyondItsLimitIsAStreamError)
{
    TMemoryStream stream;
    try {
        stream.SetSize(TMemoryStream::MaxSize + 1);
        FAIL();
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
    }
    // A refused resize leaves the stream empty as it was.
    EXPECT_EQ(stream.Size(), 0);
}

struct BadSeek {
    // Also becomes the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* what;
    TSeekOrigin origin;
    std::int64_t offset;
};

void PrintTo(const BadSeek& c, std::ostream* os) { *os << c.what; }

class MemoryStreamBadSeek : public ::testing::TestWithParam<BadSeek> {};

// The refused seek leaves the position where it was, so the next write appends.
TEST_P(MemoryStreamBadSeek, IsAStreamErrorAndMovesNothing)
{
    TMemoryStream stream;
    stream.WriteBuffer("abcdef", 6);
    try {
        stream.Seek(GetParam().offset, GetParam().origin);
        FAIL() << "no exception";
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "Invalid stream position");
    }
    EXPECT_EQ(stream.Position(), 6);
    stream.WriteBuffer("XY", 2);
    EXPECT_EQ(stream.Size(), 8);
    EXPECT_EQ(std::string(stream.Memory(), 8), "abcdefXY");
}

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// With six bytes written and the position at 6, an offset of -7 lands on -1. Adding kMax to 6 does
// not fit in 64 bits, so these cases must be refused without relying on a wrapped sum.
INSTANTIATE_TEST_SUITE_P(
    Positions, MemoryStreamBadSeek,
    ::testing::Values(BadSeek{"BeforeTheStart", TSeekOrigin::soBeginning, -1},
                      BadSeek{"BackPastTheStart", TSeekOrigin::soCurrent, -7},
                      BadSeek{"FromTheEndPastTheStart", TSeekOrigin::soEnd, -7},
                      BadSeek{"LowestOffset", TSeekOrigin::soCurrent, kMin},
                      BadSeek{"HighestOffsetFromHere", TSeekOrigin::soCurrent, kMax},
                      BadSeek{"HighestOffsetFromTheEnd", TSeekOrigin::soEnd, kMax},
                      BadSeek{"BeyondTheLargestSize", TSeekOrigin::soBeginning,
                              TMemoryStream::MaxSize + 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(MemoryStream, SeeksWithinItsBoundsAreTaken)
{
    TMemoryStream stream;
    stream.WriteBuffer("abcdef", 6);
    EXPECT_EQ(stream.Seek(-6, TSeekOrigin::soEnd), 0);
    EXPECT_EQ(stream.Seek(2, TSeekOrigin::soCurrent), 2);
    // The largest size is itself a valid position; one more is refused above.
    EXPECT_EQ(stream.Seek(TMemoryStream::MaxSize, TSeekOrigin::soBeginning),
              TMemoryStream::MaxSize);
    // A write past the end fills the gap with zeros.
    stream.SetPosition(8);
    stream.WriteBuffer("Z", 1);
    // The explicit length keeps the two zeros at 6 and 7 in the comparison.
    EXPECT_EQ(std::string(stream.Memory(), 9), std::string("abcdef\0\0Z", 9));
}

TEST(Format, FormatsIntegersAndTexts)
{
    EXPECT_EQ(Format("%d.%d.%d.%d",
                     {std::int64_t(192), std::int64_t(168), std::int64_t(0), std::int64_t(7)}),
              "192.168.0.7");
    // "%%" gives one percent sign and uses up no argument.
    EXPECT_EQ(Format("%s=%d%%", {std::string_view("n"), std::int64_t(-5)}), "n=-5%");
    EXPECT_EQ(Format("%x", {std::int64_t(255)}), "ff");
    EXPECT_EQ(IntToStr(10048), "10048");
    EXPECT_EQ(IntToStr(-1), "-1");
}

TEST(Format, AMismatchedDirectiveIsAConvertError)
{
    // In turn: a text for a number, too few arguments, an unknown letter, and a percent sign with
    // nothing after it.
    EXPECT_THROW(Format("%d", {std::string_view("x")}), EConvertError);
    EXPECT_THROW(Format("%d %d", {std::int64_t(1)}), EConvertError);
    EXPECT_THROW(Format("%q", {std::int64_t(1)}), EConvertError);
    EXPECT_THROW(Format("50%", {}), EConvertError);
}

TEST(TextBuffers, CopyAndReadBackStopAtTheFirstZero)
{
    char buffer[8];
    // The filling shows whether the closing zero is really written: without it, buffer[3] would
    // still be 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    StrPCopy(buffer, "abc");
    EXPECT_EQ(std::string(buffer, 4), std::string("abc\0", 4));
    // The limit counts characters without the closing zero, so 5 takes six of the eight bytes.
    StrPLCopy(buffer, "abcdefghij", 5);
    EXPECT_STREQ(buffer, "abcde");
    // Reading ends at the first zero or at the given length, whichever comes first.
    EXPECT_EQ(StrPas("ab\0cd", 5), "ab");
    EXPECT_EQ(StrPas("abcd", 4), "abcd");
}

} // namespace
