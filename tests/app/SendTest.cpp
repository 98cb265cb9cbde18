// Enter in the message field sends the field's text to the peer address. The endpoint listens on
// all local addresses, so a send to 127.0.0.1 comes back to it; the tests record what it gets.

#include "tests/app/ChatWindowFixture.h"
#include "tests/support/ResolverGate.h"
#include "tests/support/UdpPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <utility>

using namespace TestSupport;
using ::testing::ElementsAreArray;

namespace {

struct Received {
    std::string bytes;
    int port;
};

class SendTest : public ChatWindowFixture {
protected:
    void SetUp() override
    {
        ChatWindowFixture::SetUp();
        Form1->NMUDP1->SetOnDataReceived([this](TComponent*, int n, const std::string&, int port) {
            char buffer[NMUDP::ReceiveBufferSize];
            int length = 0;
            Form1->NMUDP1->FetchReceivedData(buffer, length);
            received.push_back(
                {std::string(buffer, static_cast<std::size_t>(std::max(n, 0))), port});
        });
    }

    // Waits for count datagrams in all.
    bool waitForDatagrams(std::size_t count)
    {
        return PumpUntil([&] { return received.size() >= count; });
    }

    std::vector<std::string> receivedBytes() const
    {
        std::vector<std::string> bytes;
        for (const auto& datagram : received)
            bytes.push_back(datagram.bytes);
        return bytes;
    }

    std::vector<Received> received;
};

struct MessageCase {
    const char* name;
    std::string text;
    std::vector<std::string> datagrams;
};

std::ostream& operator<<(std::ostream& os, const MessageCase& c) { return os << c.name; }

std::string repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

class SendMessages : public SendTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(SendMessages, LeaveAsDatagramsOfAtMost100BytesCutBetweenCharacters)
{
    typeAndSend(GetParam().text);
    ASSERT_TRUE(waitForDatagrams(GetParam().datagrams.size()));
    EXPECT_THAT(receivedBytes(), ElementsAreArray(GetParam().datagrams));
    for (const auto& datagram : received)
        EXPECT_EQ(datagram.port, 5000) << "sent from the listening port";
    EXPECT_EQ(Form1->Edt_Msg->Text(), "");
    EXPECT_EQ(Form1->NMUDP1->RemoteHost(), "127.0.0.1");
    EXPECT_EQ(Form1->NMUDP1->RemotePort(), 5000);
    EXPECT_TRUE(shownErrors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SendMessages,
    ::testing::Values(MessageCase{"FiveBytes", "hello", {"hello"}},
                      MessageCase{"Exactly100", std::string(100, 'a'), {std::string(100, 'a')}},
                      MessageCase{"Bytes150",
                                  std::string(150, 'b'),
                                  {std::string(100, 'b'), std::string(50, 'b')}},
                      // Two-byte characters: 50 fill a datagram.
                      MessageCase{"TwoByte",
                                  repeat("\xC3\xA9", 60),
                                  {repeat("\xC3\xA9", 50), repeat("\xC3\xA9", 10)}},
                      // Three-byte characters never straddle a cut: 33 of them make 99 bytes.
                      MessageCase{"ThreeByte",
                                  repeat("\xE6\x97\xA5", 40),
                                  {repeat("\xE6\x97\xA5", 33), repeat("\xE6\x97\xA5", 7)}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CodePageCase {
    const char* name;
    const char* codePage;
    std::string text;
    std::vector<std::string> datagrams;
};

std::ostream& operator<<(std::ostream& os, const CodePageCase& c) { return os << c.name; }

class SendInCodePage : public SendTest, public ::testing::WithParamInterface<CodePageCase> {};

TEST_P(SendInCodePage, LeavesConvertedInPiecesThatNeverCutACharacter)
{
    Form1->FallbackCodePage().SetCodePage(GetParam().codePage);
    Form1->FallbackCodePage().SetSendInCodePage(true);
    typeAndSend(GetParam().text);
    ASSERT_TRUE(waitForDatagrams(GetParam().datagrams.size()));
    EXPECT_THAT(receivedBytes(), ElementsAreArray(GetParam().datagrams));
    // All of it left, so none of it stays in the field.
    EXPECT_EQ(Form1->Edt_Msg->Text(), "");
    EXPECT_TRUE(shownErrors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SendInCodePage,
    ::testing::Values(
        // A character the code page lacks leaves as '?', as the peer's own system would send it.
        CodePageCase{"Windows1252",
                     "CP1252",
                     "Gr\xC3\xBC\xC3\x9F"
                     "e \xD0\x96",
                     {"Gr\xFC\xDF"
                      "e ?"}},
        // Two bytes a character after the first: a cut at 100 bytes would split the fiftieth.
        CodePageCase{"ShiftJis",
                     "SHIFT_JIS",
                     "a" + repeat("\xE6\x97\xA5", 60),
                     {"a" + repeat("\x93\xFA", 49), repeat("\x93\xFA", 11)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendTest, WithSendingInTheCodePageOffTextLeavesAsUtf8)
{
    Form1->FallbackCodePage().SetCodePage("CP1251");
    Form1->FallbackCodePage().SetSendInCodePage(false);
    typeAndSend("\xD0\x96");
    ASSERT_TRUE(waitForDatagrams(1));
    EXPECT_EQ(received[0].bytes, "\xD0\x96");
}

TEST_F(SendTest, OnlyAPeerSentToWithSuccessIsRemembered)
{
    struct Row {
        const char* address;
        const char* message;
        bool leaves;
    };
    const Row rows[] = {
        {"127.0.0.1", "hello", true},
        {"0.0.0.0", "hello", false},    // Null Remote Address
        {"127.0.0.2", "", false},       // Invalid stream: nothing left
        {"localhost", "by name", true}, // the lookup answered
    };
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        Form1->Edt_IpAddr->SetText(row.address);
        typeAndSend(row.message);
        if (row.leaves)
            expected.insert(expected.begin(), row.address);
        EXPECT_EQ(Form1->RecentPeers().Peers(), expected) << row.address;
    }
    EXPECT_EQ(shownErrors.size(), 2u);
}

TEST_F(SendTest, EnterAtStartSendsTheInitialText)
{
    pressEnter();
    ASSERT_TRUE(waitForDatagrams(1));
    EXPECT_EQ(received[0].bytes, "Edt_Msg");
}

TEST_F(SendTest, OnlyEnterSends)
{
    Form1->Edt_Msg->SetText("");
    QTest::keyClicks(Form1->Edt_Msg->Widget(), "typed");
    EXPECT_EQ(Form1->Edt_Msg->Text(), "typed");
    pressEnter();
    ASSERT_TRUE(waitForDatagrams(1));
    EXPECT_EQ(received[0].bytes, "typed");
}

TEST_F(SendTest, SendingToTheOwnAddressShowsTheMessageInTheOwnBox)
{
    Form1->NMUDP1->SetOnDataReceived([](TComponent* s, int n, const std::string& f, int p) {
        Form1->NMUDP1DataReceived(s, n, f, p);
    });
    typeAndSend("to myself");
    ASSERT_TRUE(PumpUntil([&] { return Form1->Memo1->Lines()->Count() == 1; }));
    EXPECT_EQ(Form1->Memo1->Lines()->Strings(0), "to myself");
}

struct FailureCase {
    const char* name;
    std::string message;
    std::string address;
    std::string shown;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

class SendFailures : public SendTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SendFailures, ShowTheErrorKeepTheMessageAndSendItAfterACorrection)
{
    Winsock::Testing::SetResolver([](const std::string&) {
        return Winsock::ResolveResult{Winsock::WSAHOST_NOT_FOUND, {}, {}};
    });
    Form1->Edt_IpAddr->SetText(GetParam().address);
    typeAndSend(GetParam().message);
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, GetParam().shown);
    EXPECT_EQ(Form1->Edt_Msg->Text(), GetParam().message);
    EXPECT_EQ(Form1->NMUDP1->RemoteHost(), GetParam().address);
    EXPECT_EQ(Form1->NMUDP1->RemotePort(), 5000);

    Form1->Edt_IpAddr->SetText("127.0.0.1");
    Form1->Edt_Msg->SetText(GetParam().message.empty() ? "now" : GetParam().message);
    pressEnter();
    ASSERT_TRUE(waitForDatagrams(1));
    // The first datagram to arrive is the corrected one: nothing left on the failed try.
    EXPECT_EQ(received[0].bytes, GetParam().message.empty() ? "now" : GetParam().message);
    EXPECT_EQ(Form1->Edt_Msg->Text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SendFailures,
    ::testing::Values(FailureCase{"EmptyMessage", "", "127.0.0.1", "Invalid stream."},
                      FailureCase{"NullAddress", "hi", "0.0.0.0", "Null Remote Address."},
                      FailureCase{"UnknownName", "hi", "no.such.test", "Host Lookup Canceled."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendTest, AFailedPieceLeavesTheUnsentRestInTheField)
{
    // The first piece leaves; the second fails because its lookup is refused.
    int sends = 0;
    Winsock::Testing::SetResolver([](const std::string&) {
        return Winsock::ResolveResult{0, "peer.test", {0x0100007F}};
    });
    Form1->Edt_IpAddr->SetText("peer.test");
    Form1->NMUDP1->SetOnDataSend([&](TObject*) {
        if (++sends == 1)
            Winsock::Testing::FailNextCall(Winsock::Testing::Call::AsyncGetHostByName,
                                           Winsock::WSAENOBUFS);
    });
    const std::string text = std::string(100, 'a') + std::string(30, 'b');
    typeAndSend(text);
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, "Host Lookup Canceled.");
    EXPECT_EQ(Form1->Edt_Msg->Text(), std::string(30, 'b'));
    ASSERT_TRUE(waitForDatagrams(1));
    EXPECT_EQ(received[0].bytes, std::string(100, 'a'));
}

// A name server that answers only when the test lets it.
class SlowLookupSend : public SendTest {
protected:
    void SetUp() override
    {
        SendTest::SetUp();
        resolver.install();
        Form1->Edt_IpAddr->SetText("slow.test");
    }

    void release() { resolver.release(); }

    ResolverGate resolver{{0, "slow.test", {0x0100007F}}};
};

// Runs action on the main thread once the send below waits for its lookup.
HWND duringTheWait(std::function<void()> action)
{
    const HWND window = AllocateHWnd([action](TMessage&) { action(); });
    EXPECT_TRUE(PostMessage(window, WM_USER, 0, 0));
    return window;
}

TEST_F(SlowLookupSend, TheWindowStaysAliveAndNothingTypedMeanwhileIsLost)
{
    UdpPeer peer;
    bool checkedDuringWait = false;
    const HWND window = duringTheWait([&] {
        // Keystrokes reach the field, a datagram arrives, and a second Enter is refused.
        QTest::keyClicks(Form1->Edt_Msg->Widget(), " more");
        peer.sendTo("meanwhile", 5000);
        EXPECT_TRUE(PumpUntil([&] { return !received.empty(); }));
        pressEnter();
        checkedDuringWait = true;
        release();
    });
    typeAndSend("first");
    DeallocateHWnd(window);

    ASSERT_TRUE(checkedDuringWait);
    ASSERT_TRUE(waitForDatagrams(2));
    EXPECT_EQ(received[0].bytes, "meanwhile");
    EXPECT_EQ(received[1].bytes, "first");
    ASSERT_EQ(shownErrors.size(), 1u);
    EXPECT_EQ(shownErrors[0].text, "Send in progress.");
    // What left is gone from the field; what was typed meanwhile stays.
    EXPECT_EQ(Form1->Edt_Msg->Text(), " more");
}

TEST_F(SlowLookupSend, ClosingTheWindowCancelsTheSendSilently)
{
    const HWND window = duringTheWait([&] {
        Form1->Close();
        // Were the wait to go on, the answer would come and the message would leave.
        release();
    });
    typeAndSend("never sent");
    DeallocateHWnd(window);

    EXPECT_TRUE(application->Terminated());
    EXPECT_TRUE(shownErrors.empty());
    // Anything sent before the fence would have arrived before it.
    UdpPeer fence;
    fence.sendTo("fence", 5000);
    ASSERT_TRUE(waitForDatagrams(1));
    EXPECT_THAT(receivedBytes(), ElementsAreArray({"fence"}));
}

TEST_F(SlowLookupSend, DestroyingTheWindowDuringTheWaitTouchesNothingFreed)
{
    bool destroyed = false;
    const HWND window = duringTheWait([&] {
        delete std::exchange(Form1, nullptr);
        destroyed = true;
    });
    // The handler as the edit calls it: the form goes away while the handler still runs.
    TForm1* form = Form1;
    char key = '\r';
    form->Edt_Msg->SetText("gone");
    EXPECT_THROW(form->Edt_MsgKeyPress(form->Edt_Msg, key), EAbort);
    DeallocateHWnd(window);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(shownErrors.empty());
}

} // namespace
