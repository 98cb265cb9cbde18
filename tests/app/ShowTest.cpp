// Every datagram that arrives becomes a new last line of the conversation box.

#include "tests/app/ChatWindowFixture.h"
#include "tests/support/MemoLines.h"
#include "tests/support/UdpPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace TestSupport;
using ::testing::ElementsAreArray;

namespace {

class ShowTest : public ChatWindowFixture {
protected:
    std::vector<std::string> lines() { return MemoLines(*Form1->Memo1); }

    bool waitForLines(int count)
    {
        return PumpUntil([&] { return Form1->Memo1->Lines()->Count() >= count; });
    }

    UdpPeer peer;
};

TEST_F(ShowTest, EachDatagramIsShownWholeUpToItsFirstZeroByte)
{
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"hello", {"hello"}},
        {std::string(99, 'a'), {std::string(99, 'a')}},
        {std::string(100, 'b'), {std::string(100, 'b')}},
        {std::string(NMUDP::ReceiveBufferSize, 'c'), {std::string(NMUDP::ReceiveBufferSize, 'c')}},
        {std::string("abc\0def", 7), {"abc"}},
        {"", {""}},
        // Too long for the endpoint: a failed receive, shown as an empty line.
        {std::string(NMUDP::ReceiveBufferSize + 1, 'd'), {""}},
        {"one\r\ntwo", {"one", "two"}},
        // Not valid UTF-8: replacement characters, never a lost line.
        {"\xFF\xFE ok", {"\xEF\xBF\xBD\xEF\xBF\xBD ok"}},
        {"gr\xC3\xBC\xC3\x9F"
         "e",
         {"gr\xC3\xBC\xC3\x9F"
          "e"}},
        // Characters the text box would take for the end of a line keep the datagram one line.
        {"a\xE2\x80\xA9"
         "b\xEF\xB7\x90"
         "c",
         {"a\xE2\x80\xA8"
          "b\xEF\xBF\xBD"
          "c"}},
    };
    std::vector<std::string> expected;
    for (const auto& [datagram, shown] : cases) {
        peer.sendTo(datagram, 5000);
        expected.insert(expected.end(), shown.begin(), shown.end());
        ASSERT_TRUE(waitForLines(static_cast<int>(expected.size())));
    }
    EXPECT_THAT(lines(), ElementsAreArray(expected));
    // Nothing about the sender is shown.
    EXPECT_EQ(memoText().find("127.0.0.1"), std::string::npos);
}

TEST_F(ShowTest, ABurstArrivesInOrderEachOnce)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        expected.push_back("line " + std::to_string(i));
        peer.sendTo(expected.back(), 5000);
    }
    ASSERT_TRUE(waitForLines(200));
    application->ProcessMessages();
    EXPECT_THAT(lines(), ElementsAreArray(expected));
}

TEST_F(ShowTest, AReceivedLineStartsOnANewLineAfterTypedText)
{
    QTest::keyClicks(Form1->Memo1->Widget(), "typed by hand");
    peer.sendTo("from the peer", 5000);
    ASSERT_TRUE(waitForLines(2));
    EXPECT_THAT(lines(), ElementsAreArray({"typed by hand", "from the peer"}));
}

} // namespace
