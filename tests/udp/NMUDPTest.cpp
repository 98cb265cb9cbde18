// The endpoint component itself: construction, the socket's life, notifications, status texts
// and the error manager.

#include "tests/support/Pump.h"
#include "tests/support/UdpPeer.h"
#include "tests/udp/EndpointFixture.h"

#include "platform/vcl/components/TMemoryStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

using namespace TestSupport;
using namespace Winsock;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

class NMUDPTest : public EndpointFixture {};

TEST_F(NMUDPTest, StartsWithItsDocumentedValues)
{
    // Made directly and not through makeEndpoint, which would set a handler and a port and so hide
    // the initial values.
    TNMUDP endpoint(nullptr);
    EXPECT_EQ(endpoint.RemoteHost(), "");
    EXPECT_EQ(endpoint.RemotePort(), 0);
    EXPECT_EQ(endpoint.LocalPort(), 0);
    EXPECT_EQ(endpoint.ReportLevel(), 1);
    EXPECT_FALSE(endpoint.OnDataReceived());
    EXPECT_EQ(endpoint.ReceivedLength(), 0);
    // Zero and INVALID_SOCKET are both ruled out, so the constructor has made a real socket.
    EXPECT_NE(endpoint.Socket(), 0u);
    EXPECT_NE(endpoint.Socket(), INVALID_SOCKET);
    EXPECT_TRUE(IsWindow(endpoint.NotifyWindow()));
    // Its start-up text is reported before any handler can exist, at a level above the default.
    EXPECT_EQ(endpoint.Status(), "");
    // Made in code, it stays unbound until LocalPort is assigned.
    EXPECT_EQ(BoundPort(endpoint), 0);
}

TEST_F(NMUDPTest, DestructionReleasesTheSocketsLayerAndTheWindow)
{
    // Kept outside the block so that the handle can still be asked about after the endpoint is
    // gone.
    HWND window = 0;
    {
        TNMUDP endpoint(nullptr);
        endpoint.SetLocalPort(5000);
        window = endpoint.NotifyWindow();
        EXPECT_EQ(Testing::StartupCount(), 1);
    }
    EXPECT_EQ(Testing::StartupCount(), 0);
    EXPECT_EQ(Testing::OpenSocketCount(), 0);
    EXPECT_FALSE(IsWindow(window));
    // The port is free again.
    EXPECT_NO_THROW(UdpPeer(5000, "0.0.0.0"));
}

// A sockets call that is made to fail, the number it fails with, and the message the constructor
// must then raise.
struct ConstructionFailure {
    Testing::Call call;
    int error;
    const char* message;
};

// gtest prints a parameter through this operator; without it a failing case would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const ConstructionFailure& c) { return os << c.message; }

class NMUDPConstructionFailure : public EndpointFixture,
                                 public ::testing::WithParamInterface<ConstructionFailure> {};

// A constructor that throws gets no destructor call, so it has to undo its own start-up. In the
// Socket case WSAStartup has already succeeded, and the count would stay at 1 if the constructor
// did not take it back.
TEST_P(NMUDPConstructionFailure, RaisesTheNumberAndLeavesNoStartUpOutstanding)
{
    Testing::FailNextCall(GetParam().call, GetParam().error);
    try {
        TNMUDP endpoint(nullptr);
        FAIL() << "construction succeeded";
    } catch (const UDPSockError& e) {
        EXPECT_EQ(e.Message(), GetParam().message);
    }
    EXPECT_EQ(Testing::StartupCount(), 0);
    EXPECT_EQ(Testing::OpenSocketCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, NMUDPConstructionFailure,
                         ::testing::Values(ConstructionFailure{Testing::Call::WSAStartup,
                                                               WSASYSNOTREADY,
                                                               "Unknown Error No. 10091"},
                                           ConstructionFailure{Testing::Call::Socket, WSAEMFILE,
                                                               "Unknown Error No. 10024"}));

// WSAEWOULDBLOCK is one of the numbers the error manager lets pass, so construction goes on
// without a socket. WSAEMFILE in the cases above raises at the same call.
TEST_F(NMUDPTest, AnIgnoredSocketFailureLeavesTheInvalidHandle)
{
    Testing::FailNextCall(Testing::Call::Socket, WSAEWOULDBLOCK);
    TNMUDP endpoint(nullptr);
    EXPECT_EQ(endpoint.Socket(), INVALID_SOCKET);
    EXPECT_EQ(endpoint.LastError(), WSAEWOULDBLOCK);
}

struct PortCase {
    int value;
    // What the system must report after value has been assigned.
    int boundPort; // -1: any port the system chooses
};

std::ostream& operator<<(std::ostream& os, const PortCase& c)
{
    return os << "LocalPort " << c.value;
}

class NMUDPLocalPort : public EndpointFixture, public ::testing::WithParamInterface<PortCase> {};

TEST_P(NMUDPLocalPort, EveryAssignmentBindsANewSocketToTheLow16Bits)
{
    // Starting on 4000 makes the 4000 case an assignment of the value already held, which must
    // still replace the socket.
    TNMUDP& endpoint = makeEndpoint(4000);
    const SOCKET first = endpoint.Socket();
    endpoint.SetLocalPort(GetParam().value);
    EXPECT_NE(endpoint.Socket(), first);
    // The property keeps the whole number although only its low 16 bits are bound: 65536 + 5001
    // reads back as 70537 while the socket sits on 5001.
    EXPECT_EQ(endpoint.LocalPort(), GetParam().value);
    if (GetParam().boundPort < 0)
        EXPECT_GT(BoundPort(endpoint), 0);
    else
        EXPECT_EQ(BoundPort(endpoint), GetParam().boundPort);
    // The IPv4 socket and the IPv6 one beside it.
    EXPECT_EQ(Testing::OpenSocketCount(), 2);
    // Replacing the sockets must not start the sockets layer a second time.
    EXPECT_EQ(Testing::StartupCount(), 1);
}

// In the low 16 bits -1 is 65535. 65536 becomes 0, which asks the system for a free port, so that
// case can only require a port above zero.
INSTANTIATE_TEST_SUITE_P(Values, NMUDPLocalPort,
                         ::testing::Values(PortCase{5000, 5000}, PortCase{4000, 4000},
                                           PortCase{-1, 65535}, PortCase{65536 + 5001, 5001},
                                           PortCase{65536, -1}));

TEST_F(NMUDPTest, ReassigningThePortLosesWhatWaitedOnTheOldSocket)
{
    TNMUDP& endpoint = makeEndpoint(5000);
    int received = 0;
    endpoint.SetOnDataReceived([&](TComponent*, int, const std::string&, int) { ++received; });
    UdpPeer peer;
    // No messages are pumped between this send and the new assignment, so the datagram is still
    // waiting in the old socket when that socket is replaced.
    peer.sendTo("lost", 5000);
    endpoint.SetLocalPort(5000);
    peer.sendTo("kept", 5000);
    ASSERT_TRUE(PumpUntil([&] { return received == 1; }));
    char buffer[16] = {};
    int length = 0;
    // The count alone would not show which datagram arrived. If the first had survived it would be
    // fetched here, and the comparison would see "lost".
    endpoint.FetchReceivedData(buffer, length);
    EXPECT_EQ(std::string(buffer, 4), "kept");
}

TEST_F(NMUDPTest, APortHeldElsewhereIsReportedNotIgnored)
{
    UdpPeer holder(5000, "0.0.0.0");
    TNMUDP endpoint(nullptr);
    try {
        endpoint.SetLocalPort(5000);
        FAIL() << "bind to a held port succeeded";
    } catch (const UDPSockError& e) {
        EXPECT_EQ(e.Message(), "Unknown Error No. 10048");
    }
    // The number stays readable after the exception has been raised.
    EXPECT_EQ(endpoint.LastError(), WSAEADDRINUSE);
}

TEST_F(NMUDPTest, LoadedAgainKeepsTheBindingAndRaisesNothing)
{
    TNMUDP& endpoint = makeEndpoint(5000);
    const SOCKET socket = endpoint.Socket();
    // At level 16 even the error manager's own "Checking Error" text is recorded, so the empty
    // list below shows that Loaded reported nothing at all.
    endpoint.SetReportLevel(16);
    EXPECT_NO_THROW(endpoint.Loaded());
    EXPECT_EQ(endpoint.Socket(), socket);
    EXPECT_EQ(BoundPort(endpoint), 5000);
    EXPECT_THAT(statuses, IsEmpty());
}

TEST_F(NMUDPTest, AtDesignTimeSocketsAreMadeButNeverBound)
{
    TNMUDP endpoint(nullptr);
    endpoint.SetDesigning(true);
    const SOCKET first = endpoint.Socket();
    endpoint.SetLocalPort(5000);
    // The assignment replaces the socket even at design time; only the bind is left out, so the
    // system reports port 0. Loaded must not make up for it either.
    EXPECT_NE(endpoint.Socket(), first);
    EXPECT_EQ(BoundPort(endpoint), 0);
    endpoint.Loaded();
    EXPECT_EQ(BoundPort(endpoint), 0);
}

// Which status texts each ReportLevel lets through, from a failed error check (levels 16 and 8)
// and a send (level 2).
struct LevelCase {
    int reportLevel;
    // The texts the handler receives, in the order they are reported.
    std::vector<std::string> expected;
};

std::ostream& operator<<(std::ostream& os, const LevelCase& c)
{
    return os << "ReportLevel " << c.reportLevel;
}

class NMUDPReportLevel : public EndpointFixture, public ::testing::WithParamInterface<LevelCase> {};

// Runs the same failed check and the same send at each level and compares the full list of texts,
// so an extra text fails the case as much as a missing one.
TEST_P(NMUDPReportLevel, ReportsTextsAtOrBelowTheLevel)
{
    TNMUDP& endpoint = makeEndpoint(5000);
    endpoint.SetReportLevel(GetParam().reportLevel);
    // Status() keeps the last text that was let through. When the level lets none through, it must
    // still hold what it held here.
    const std::string before = endpoint.Status();

    // The error manager reads this number itself. 10048 is not among those it ignores, so the
    // check goes through all its texts and then raises.
    WSASetLastError(WSAEADDRINUSE);
    std::string text;
    EXPECT_THROW(endpoint.ErrorManager(NMUDP::IgnoredError, text), UDPSockError);

    UdpPeer peer;
    endpoint.SetRemoteHost("127.0.0.1");
    endpoint.SetRemotePort(peer.port());
    TMemoryStream stream;
    stream.WriteBuffer("x", 1);
    endpoint.TransmitStream(stream);

    EXPECT_THAT(statuses, ElementsAreArray(GetParam().expected));
    EXPECT_EQ(endpoint.Status(), GetParam().expected.empty() ? before : GetParam().expected.back());
}

// The level is a threshold and not a set of bits: 16 also lets the texts of levels 8 and 2
// through, and 10 behaves like 8. Levels 0 and -1 lie below every text used here.
INSTANTIATE_TEST_SUITE_P(
    Levels, NMUDPReportLevel,
    ::testing::Values(
        LevelCase{1, {}}, LevelCase{2, {"Sending Data"}},
        LevelCase{8, {"Looking Up Error MessageUnknown Error No. 10048", "Sending Data"}},
        LevelCase{16,
                  {"Checking Error In Error Manager",
                   "Looking Up Error MessageUnknown Error No. 10048", "Sending Data"}},
        LevelCase{10, {"Looking Up Error MessageUnknown Error No. 10048", "Sending Data"}},
        LevelCase{0, {}}, LevelCase{-1, {}}));

// The number left as the last error, whether the manager must raise for it, and the message if it
// does.
struct ErrorCase {
    int lastError;
    bool raises;
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c)
{
    return os << "last error " << c.lastError;
}

class NMUDPErrorManager : public EndpointFixture,
                          public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(NMUDPErrorManager, LetsBlockingLikeNumbersPassAndRaisesTheRest)
{
    TNMUDP endpoint(nullptr);
    WSASetLastError(GetParam().lastError);
    // Starts with text so that the check below can tell an emptied string from one that was not
    // touched.
    std::string text = "stale";
    if (GetParam().raises) {
        try {
            endpoint.ErrorManager(NMUDP::IgnoredError, text);
            FAIL() << "nothing raised";
        } catch (const UDPSockError& e) {
            EXPECT_EQ(e.Message(), GetParam().message);
        }
    } else {
        EXPECT_NO_THROW(endpoint.ErrorManager(NMUDP::IgnoredError, text));
        EXPECT_EQ(text, "");
    }
    // The number is recorded in both cases, so a caller can still ask about an error that was
    // passed over.
    EXPECT_EQ(endpoint.LastError(), GetParam().lastError);
}

// Zero is not taken as success: it raises too, with an empty message. 10040 lies between ignored
// numbers and still raises, so the ignored ones are single values and not a range.
INSTANTIATE_TEST_SUITE_P(Numbers, NMUDPErrorManager,
                         ::testing::Values(ErrorCase{10035, false, ""}, ErrorCase{10039, false, ""},
                                           ErrorCase{10043, false, ""}, ErrorCase{10047, false, ""},
                                           ErrorCase{10048, true, "Unknown Error No. 10048"},
                                           ErrorCase{10040, true, "Unknown Error No. 10040"},
                                           ErrorCase{0, true, ""}));

TEST_F(NMUDPTest, AnErrorNumberBeyond16BitsIsARangeError)
{
    TNMUDP endpoint(nullptr);
    // 0x10000 is 65536, one more than 16 bits hold. Cut down to 16 bits it would become 0 and
    // raise a UDPSockError with an empty message; the range error shows that it is not cut.
    WSASetLastError(0x10000);
    std::string text;
    EXPECT_THROW(endpoint.ErrorManager(NMUDP::IgnoredError, text), ERangeError);
}

TEST_F(NMUDPTest, NotificationsAreToldApartByTheirSocketAndLowWord)
{
    TNMUDP& endpoint = makeEndpoint(5000);
    // Collects the length given to each read notification; a failed receive appears as -1.
    std::vector<int> reads;
    endpoint.SetOnDataReceived(
        [&](TComponent*, int n, const std::string&, int) { reads.push_back(n); });
    const HWND window = endpoint.NotifyWindow();
    // The messages below tell the sockets apart by their handle, so the second socket has to exist
    // for its half of the test to mean anything.
    ASSERT_NE(endpoint.Socket6(), 0u);

    // A read event with nothing waiting, on either socket: one receive, which fails, whatever the
    // high word.
    EXPECT_EQ(SendMessage(window, WM_UDP_NOTIFY, endpoint.Socket(), MAKELPARAM(FD_READ, 10054)), 0);
    EXPECT_EQ(SendMessage(window, WM_UDP_NOTIFY, endpoint.Socket6(), MAKELPARAM(FD_READ, 0)), 0);
    EXPECT_THAT(reads, ElementsAre(-1, -1));
    // Write readiness of a socket ends no lookup.
    SendMessage(window, WM_UDP_NOTIFY, endpoint.Socket6(), MAKELPARAM(FD_WRITE, 0));
    // The write event above names a socket of the endpoint, so it must not be mistaken for the end
    // of a lookup.
    EXPECT_FALSE(endpoint.LookupDone());
    reads.clear();
    // What names no socket of the endpoint is a lookup's task, whatever its low word.
    SendMessage(window, WM_UDP_NOTIFY, 5, MAKELPARAM(FD_READ, WSAHOST_NOT_FOUND));
    EXPECT_TRUE(reads.empty());
    EXPECT_TRUE(endpoint.LookupDone());
    // Clears the done flag set by the message before, so that the next completion has to set it
    // anew.
    endpoint.Loaded();

    // Lookup completions.
    SendMessage(window, WM_UDP_NOTIFY, 5, MAKELPARAM(0, 0));
    EXPECT_TRUE(endpoint.LookupDone());
    // The high word carries the lookup's error: 0 means it succeeded. WSAHOST_NOT_FOUND further
    // down still ends the lookup but turns LookupOK off.
    EXPECT_TRUE(endpoint.LookupOK());
    endpoint.Loaded(); // clears the done flag
    EXPECT_FALSE(endpoint.LookupDone());
    SendMessage(window, WM_UDP_NOTIFY, 5, MAKELPARAM(2, WSAHOST_NOT_FOUND));
    EXPECT_TRUE(endpoint.LookupDone());
    EXPECT_FALSE(endpoint.LookupOK());

    // Other messages get the default handling and change nothing.
    EXPECT_EQ(SendMessage(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    // The parameters are those of a real read event and only the message number differs, so an
    // endpoint that looked at the parameters alone would wrongly receive here.
    EXPECT_EQ(SendMessage(window, WM_USER + 7, endpoint.Socket(), MAKELPARAM(FD_READ, 0)), 0);
    EXPECT_TRUE(reads.empty());
    // Still false from the failed lookup above: neither foreign message has touched the lookup's
    // state.
    EXPECT_FALSE(endpoint.LookupOK());
}

TEST_F(NMUDPTest, EveryWaitingDatagramGetsExactlyOneNotification)
{
    TNMUDP& endpoint = makeEndpoint(5000);
    std::vector<int> lengths;
    endpoint.SetOnDataReceived(
        [&](TComponent*, int n, const std::string&, int) { lengths.push_back(n); });
    UdpPeer peer;
    // Datagram i carries i + 1 bytes, so the lengths 1 to 25 identify each one and show loss,
    // repetition and changed order.
    constexpr int k = 25;
    for (int i = 0; i < k; ++i)
        peer.sendTo(std::string(static_cast<std::size_t>(i + 1), 'a'), 5000);
    ASSERT_TRUE(PumpUntil([&] { return lengths.size() >= k; }));
    // One more datagram proves the queue is drained up to it, with nothing spurious before it.
    peer.sendTo("end", 5000);
    // The wait accepts more than the expected count, so surplus notifications do not turn into a
    // time-out; the exact comparison below catches them.
    ASSERT_TRUE(PumpUntil([&] { return lengths.size() >= k + 1; }));
    // Handles whatever is still queued, so that a late surplus notification is counted before the
    // sizes are compared.
    application->ProcessMessages();
    ASSERT_EQ(lengths.size(), static_cast<std::size_t>(k + 1));
    for (int i = 0; i < k; ++i)
        EXPECT_EQ(lengths[static_cast<std::size_t>(i)], i + 1);
    // The three bytes of "end" come last, so nothing was reported after the final datagram.
    EXPECT_EQ(lengths.back(), 3);
}

} // namespace
