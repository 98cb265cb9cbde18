// Received text in a peer's code page, and text sent in it, against the C library's conversions.

#include "platform/encodings/Encodings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <utility>
#include <string>

using namespace Encodings;

namespace {

struct DecodeCase {
    const char* what;
    const char* codePage;
    std::string bytes;
    std::string shown; // UTF-8
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ShowsWhatThePeerTyped)
{
    EXPECT_EQ(DecodeReceived(GetParam().bytes, GetParam().codePage), GetParam().shown);
}

std::string caseName(const char* what)
{
    std::string name;
    for (const char* p = what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, DecodeTest,
    testing::Values(
        DecodeCase{"Windows 1252 umlauts", "CP1252",
                   "Gr\xfc\xdf"
                   "e",
                   "Grüße"},
        DecodeCase{"Windows 1252 euro sign", "CP1252", "5 \x80", "5 €"},
        DecodeCase{"a byte Windows 1252 leaves undefined", "CP1252",
                   "a\x81"
                   "b\xe4",
                   "a\uFFFDbä"},
        DecodeCase{"Windows 1251 Cyrillic", "CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2", "Привет"},
        DecodeCase{"Shift_JIS", "SHIFT_JIS", "\x93\xfa\x96\x7b", "日本"},
        DecodeCase{"Shift_JIS cut at the end", "SHIFT_JIS", "\x93\xfa\x96", "日\uFFFD"},
        DecodeCase{"Shift_JIS lead byte before ASCII", "SHIFT_JIS", "\x93 a", "\uFFFD a"},
        DecodeCase{"GBK", "GBK", "\xc4\xe3\xba\xc3", "你好"},
        DecodeCase{"Big5", "BIG5", "\xa4\xa4", "中"},
        DecodeCase{"CP949", "CP949", "\xc7\xd1", "한"},
        DecodeCase{"valid UTF 8 untouched", "CP1251", "Grüße €", "Grüße €"},
        DecodeCase{"ASCII untouched", "SHIFT_JIS", "a\\b~", "a\\b~"},
        // The converter reports a bad sequence with the whole datagram taken: nothing past its
        // end may be read (the sanitizers watch this case).
        DecodeCase{"a bad sequence that ends the input", "ISO-2022-CN-EXT", "\xff\x0e",
                   "\uFFFD\uFFFD"},
        // The C library's UTF-8 passes a code point past U+10FFFF on; the line shows none.
        DecodeCase{"a code point past the last one", "UTF-8", "\xf4\x90\x80\x80 a\xed\xa0\x80",
                   "\uFFFD\uFFFD\uFFFD\uFFFD a\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"a code page the C library lacks", "NO-SUCH-PAGE",
                   "a\xfc"
                   "b",
                   "a\uFFFDb"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return caseName(info.param.what); });

TEST(EncodingsTest, KnowsTheCLibrarysNamesOnly)
{
    for (const char* name : {"CP1252", "CP1251", "SHIFT_JIS", "GBK", "CP949", "BIG5", "cp1250"})
        EXPECT_TRUE(IsKnownCodePage(name)) << name;
    for (const char* name : {"", "NO-SUCH-PAGE", "CP99999"})
        EXPECT_FALSE(IsKnownCodePage(name)) << name;
}

// Which names the fallback code page may be, and why the others may not: the reason's start.
TEST(EncodingsTest, TakesStatelessCodePagesThatKeepAsciiOnly)
{
    const std::pair<std::string, const char*> cases[] = {
        {"CP1252", nullptr},
        {"cp1250", nullptr},
        {"CP932", nullptr},
        {"GBK", nullptr},
        {"BIG5", nullptr},
        {"CP949", nullptr},
        {"KOI8-R", nullptr},
        {"EUC-JP", nullptr},
        {"ISO_8859-1:1987", nullptr},
        {"UTF-8", nullptr},
        {std::string(kMaxCodePageName, '1'), "the C library does not convert it"},
        {"", "it is not a plain code-page name"},
        {"!!!", "it is not a plain code-page name"},
        {"\xff\xfe", "it is not a plain code-page name"},
        {"C P 1 2 5 2", "it is not a plain code-page name"},
        {"CP1252//TRANSLIT", "it is not a plain code-page name"},
        {std::string(kMaxCodePageName + 1, 'A'), "it is not a plain code-page name"},
        {std::string(131000, 'A'), "it is not a plain code-page name"},
        {"NO-SUCH-PAGE", "the C library does not convert it"},
        // Escape sequences select the character set: a piece would lack its escape.
        {"ISO-2022-JP", "it does not read the byte 0x1B as that ASCII character alone"},
        {"ISO-2022-CN-EXT", "it does not read the byte 0x0E"},
        {"ISO-2022-KR", "it does not"},
        {"UTF-7", "it does not read the byte"},
        {"UTF-16", "it does not read the byte 0x00"},
        {"UTF-32", "it does not read the byte 0x00"},
        // Bytes below 0x80 that are other characters.
        {"SHIFT_JIS", "it does not read the byte 0x5C"},
        {"EBCDIC-US", "it does not read the byte"},
        // Holds a character back for a combining mark that may follow.
        {"BIG5-HKSCS", "it keeps state between characters: after U+00CA"},
    };
    for (const auto& [name, why] : cases) {
        const std::optional<std::string> problem = CodePageProblem(name);
        if (!why) {
            EXPECT_EQ(problem, std::nullopt) << name;
        } else {
            ASSERT_TRUE(problem.has_value()) << name;
            EXPECT_EQ(problem->rfind(why, 0), 0u) << name << ": " << *problem;
        }
    }
}

TEST(EncodingsTest, ShiftJisIsTheWindowsOne)
{
    for (const char* name : {"SHIFT_JIS", "Shift_JIS", "shift-jis", "SJIS", "sjis"})
        EXPECT_EQ(CanonicalCodePage(name), "CP932") << name;
    for (const char* name : {"CP1252", "EUC-JP", "cp932"})
        EXPECT_EQ(CanonicalCodePage(name), name);
    // Windows peers' backslash and tilde, in a line that is not UTF-8.
    EXPECT_EQ(DecodeReceived("C:\\x \x93\xfa ~", "CP932"), "C:\\x 日 ~");
}

TEST(EncodingsTest, TellsWellFormedUtf8)
{
    for (const char* text : {"", "abc", "Grüße", "\xF4\x8F\xBF\xBF", "日本"})
        EXPECT_TRUE(IsUtf8(text)) << text;
    // Cut, overlong, a surrogate, past U+10FFFF, a lone continuation byte.
    for (const char* text : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"})
        EXPECT_FALSE(IsUtf8(text)) << text;
}

struct EncodeCase {
    const char* what;
    const char* codePage;
    std::string text; // UTF-8
    std::string sent;
};

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, LeavesInTheCodePageByteForByte)
{
    const std::vector<Piece> pieces = EncodeInPieces(GetParam().text, GetParam().codePage, 100);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].Bytes, GetParam().sent);
    EXPECT_EQ(pieces[0].TextLength, GetParam().text.size());
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, EncodeTest,
    testing::Values(EncodeCase{"Windows 1252 umlauts", "CP1252", "Grüße",
                               "Gr\xfc\xdf"
                               "e"},
                    EncodeCase{"Windows 1252 euro sign", "CP1252", "5 €", "5 \x80"},
                    EncodeCase{"characters Windows 1252 lacks", "CP1252", "aЖ日😀b", "a???b"},
                    EncodeCase{"bytes that are not UTF 8", "CP1252",
                               "a\xff\xc3"
                               "b",
                               "a??b"},
                    EncodeCase{"Windows 1251 Cyrillic", "CP1251", "Привет",
                               "\xcf\xf0\xe8\xe2\xe5\xf2"},
                    EncodeCase{"Shift_JIS", "SHIFT_JIS", "日本", "\x93\xfa\x96\x7b"}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return caseName(info.param.what); });

TEST(EncodingsTest, PiecesNeverCutACharacterOfTheCodePage)
{
    // 1 + 60 x 2 bytes in Shift_JIS: a cut at 100 bytes would split the fiftieth character.
    std::string text = "a";
    for (int i = 0; i < 60; ++i)
        text += "日";
    const std::vector<Piece> pieces = EncodeInPieces(text, "SHIFT_JIS", 100);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].Bytes.size(), 99u);
    EXPECT_EQ(pieces[1].Bytes.size(), 22u);
    std::size_t carried = 0;
    for (const Piece& piece : pieces) {
        // Each piece reads back on its own as the text it carries.
        EXPECT_EQ(DecodeReceived(piece.Bytes, "SHIFT_JIS"), text.substr(carried, piece.TextLength));
        carried += piece.TextLength;
    }
    EXPECT_EQ(carried, text.size());
}

TEST(EncodingsTest, FullPiecesOfSingleByteText)
{
    const std::string text(250, 'x');
    const std::vector<Piece> pieces = EncodeInPieces(text, "CP1252", 100);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].Bytes, std::string(100, 'x'));
    EXPECT_EQ(pieces[2].Bytes, std::string(50, 'x'));
    EXPECT_TRUE(EncodeInPieces("", "CP1252", 100).empty());
    EXPECT_TRUE(EncodeInPieces("abc", "NO-SUCH-PAGE", 100).empty());
}

} // namespace
