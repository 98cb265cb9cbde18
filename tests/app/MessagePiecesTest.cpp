// Where the send handler cuts a message: never inside a UTF-8 character, and bytes that are not
// UTF-8 still all leave.

#include "app/MessagePieces.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace {

struct PieceCase {
    const char* name;
    std::string text;
    std::size_t offset;
    std::size_t limit;
    std::size_t length;
};

void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class PieceLength : public ::testing::TestWithParam<PieceCase> {};

TEST_P(PieceLength, CutsAtTheLastCharacterBoundaryWithinTheLimit)
{
    const PieceCase& c = GetParam();
    EXPECT_EQ(pieceLength(c.text, c.offset, c.limit), c.length);
}

const std::string kContinuationRun(100, '\x80');

INSTANTIATE_TEST_SUITE_P(
    Cases, PieceLength,
    ::testing::Values(PieceCase{"EmptyText", "", 0, 10, 0},
                      PieceCase{"NothingLeft", "abc", 3, 10, 0},
                      PieceCase{"LimitZero", "abc", 0, 0, 0}, PieceCase{"AllFits", "abc", 0, 10, 3},
                      // The limit falls inside a character: the piece ends before it.
                      PieceCase{"TwoByteCharacterAtTheLimit",
                                "a\xC3\xA9"
                                "b",
                                0, 2, 1},
                      PieceCase{"ThreeByteCharacterAtTheLimit", "ab\xE2\x82\xAC", 0, 3, 2},
                      PieceCase{"FourByteCharacterAtTheLimit",
                                "abc\xF0\x9F\x98\x80"
                                "d",
                                0, 5, 3},
                      PieceCase{"FourByteCharacterOneShort",
                                "abc\xF0\x9F\x98\x80"
                                "d",
                                0, 6, 3},
                      // A character that ends right at the limit stays whole in the piece.
                      PieceCase{"CharacterEndingAtTheLimit", "\xC3\xA9x", 0, 2, 2},
                      PieceCase{"FromAnOffset", "x\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, 7, 4},
                      // No boundary at all: a cut anywhere beats sending nothing.
                      PieceCase{"ContinuationBytesOnly", kContinuationRun, 0, 10, 10},
                      PieceCase{"ContinuationBytesFromTheMiddle", kContinuationRun, 50, 10, 10},
                      PieceCase{"ContinuationBytesLastPiece", kContinuationRun, 95, 10, 5}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
