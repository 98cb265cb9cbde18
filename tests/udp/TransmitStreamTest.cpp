// Sending: the stream checks, resolving RemoteHost (dotted or by lookup), the repair handlers,
// and what leaves on the wire.

#include "tests/support/Pump.h"
#include "tests/support/ResolverGate.h"
#include "tests/support/UdpPeer.h"
#include "tests/udp/EndpointFixture.h"

#include "platform/vcl/components/TMemoryStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <atomic>

using namespace TestSupport;
using namespace Winsock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Helpers for one complete send: write a stream, transmit it, then check either what the receiver
// got or how the send was refused. A test that needs a name looked up installs a resolver first,
// and lookups then counts the calls to it.
class TransmitStreamTest : public SendingEndpointFixture {
protected:
    // Sends bytes and gives what the receiver got: the bytes, or "(nothing)".
    std::string sendAndReceive(const std::string& bytes, UdpPeer& receiver)
    {
        TMemoryStream stream;
        write(stream, bytes);
        udp->TransmitStream(stream);
        const auto datagram = receiver.receive();
        return datagram ? datagram->bytes : "(nothing)";
    }

    // Sends bytes and expects the named exception and message, and that nothing left.
    template <class E> void expectRefused(const std::string& bytes, const std::string& message)
    {
        // Only E and classes derived from it are caught here; another exception escapes and fails
        // the test. The message must match exactly.
        TMemoryStream stream;
        write(stream, bytes);
        try {
            udp->TransmitStream(stream);
            ADD_FAILURE() << "sent";
        } catch (const E& e) {
            EXPECT_EQ(e.Message(), message);
        }
        EXPECT_THAT(peer.receiveUpToFence(), IsEmpty());
        // sentEvents adds up over the whole test, so this helper fits only tests in which no
        // earlier send succeeded.
        EXPECT_EQ(sentEvents, 0);
    }

    void useResolver(std::function<ResolveResult(const std::string&)> resolver)
    {
        // The resolver is captured by value because the installed function outlives this call. The
        // count goes up per call, not per send: one send can ask more than once.
        Testing::SetResolver([this, resolver](const std::string& name) {
            ++lookups;
            return resolver(name);
        });
    }

    // Atomic, so the count stays right even when a lookup runs on a thread other than the test's.
    std::atomic<int> lookups = 0;
};

TEST_F(TransmitStreamTest, SendsTheWholeStreamFromItsFirstByteAsOneDatagram)
{
    // The last size is the largest accepted; one byte more is refused as "Stream too large".
    for (const std::size_t size :
         {std::size_t(1), std::size_t(5), std::size_t(100), NMUDP::SendBufferSize}) {
        TMemoryStream stream;
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>('a' + i % 26);
        write(stream, bytes); // the position now stands at the end
        udp->TransmitStream(stream);
        // The send must go back to the start by itself and then read to the end, since the write
        // left the position behind the last byte.
        EXPECT_EQ(stream.Position(), stream.Size());
        const auto datagram = peer.receive();
        ASSERT_TRUE(datagram) << size;
        EXPECT_EQ(datagram->bytes, bytes);
        EXPECT_EQ(datagram->fromPort, 5000);
    }
    // One sent event for each of the four sizes.
    EXPECT_EQ(sentEvents, 4);
}

TEST_F(TransmitStreamTest, RefusesWhatCannotBeSent)
{
    expectRefused<Exception>("", "Invalid stream");
    expectRefused<Exception>(std::string(NMUDP::SendBufferSize + 1, 'x'), "Stream too large");
    // A dotted address that parses but names no host, so it is refused with the endpoint's own
    // error class.
    udp->SetRemoteHost("0.0.0.0");
    expectRefused<UDPSockError>("hello", "Null Remote Address");
    EXPECT_THAT(statuses, IsEmpty());
    EXPECT_EQ(lookups, 0);
}

TEST_F(TransmitStreamTest, AnEmptyStreamIsRefusedBeforeAnythingElse)
{
    // At this level the endpoint reports its steps, as RefusedDatagram shows, so an empty status
    // list means that no reported step was reached.
    udp->SetReportLevel(16);
    useResolver([](const std::string&) { return ResolveResult{}; });
    udp->SetRemoteHost("some.name");
    // The handler for UDPSockError stands first so that a general Exception handler cannot take
    // that error and hide the wrong class.
    try {
        TMemoryStream stream;
        udp->TransmitStream(stream);
        FAIL();
    } catch (const UDPSockError&) {
        FAIL() << "the endpoint's own error class";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid stream");
    }
    EXPECT_EQ(lookups, 0);
    EXPECT_THAT(statuses, IsEmpty());
}

// What OnStreamInvalid does, and what the send then does.
struct RepairCase {
    // Whether the handler writes "fixed" into the empty stream.
    bool fills;
    // The answer the handler gives through its reference argument.
    bool handled;
    // True only when the stream was both filled and reported as handled.
    bool sent;
};

std::ostream& operator<<(std::ostream& os, const RepairCase& c)
{
    return os << (c.fills ? "fills" : "leaves empty") << ", handled " << c.handled;
}

class StreamRepair : public TransmitStreamTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(StreamRepair, IsAskedOnceAndOnlyHandledAndFilledStreamsLeave)
{
    int asked = 0;
    udp->SetOnStreamInvalid([&](bool& handled, TStream* stream) {
        ++asked;
        // The flag arrives as false, so a handler that does nothing declines the repair.
        EXPECT_FALSE(handled);
        if (GetParam().fills)
            stream->WriteBuffer("fixed", 5);
        handled = GetParam().handled;
    });
    TMemoryStream stream;
    if (GetParam().sent) {
        // The handler's write leaves the position at the end, yet all five bytes must leave.
        udp->TransmitStream(stream);
        const auto datagram = peer.receive();
        ASSERT_TRUE(datagram);
        EXPECT_EQ(datagram->bytes, "fixed");
    } else {
        EXPECT_THROW(udp->TransmitStream(stream), Exception);
        EXPECT_THAT(peer.receiveUpToFence(), IsEmpty());
    }
    // Holds also for the case that claims success but leaves the stream empty: the send gives up
    // instead of asking again.
    EXPECT_EQ(asked, 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, StreamRepair,
                         ::testing::Values(RepairCase{true, true, true},
                                           RepairCase{false, true, false},
                                           RepairCase{true, false, false}));

TEST_F(TransmitStreamTest, APortOutside16BitsSendsToItsLow16Bits)
{
    UdpPeer high(65535);
    // The low 16 bits of -1 are all ones, which makes 65535, the port the receiver uses.
    udp->SetRemotePort(-1);
    EXPECT_EQ(sendAndReceive("wrap", high), "wrap");
}

// A datagram that the sockets layer refuses: where it was to go, and the number it is refused with.
struct RefusalCase {
    const char* name;
    const char* host;
    int port;
    // The sockets error expected both in LastError and, as a decimal number, in the exception's
    // text.
    int error;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

class RefusedDatagram : public TransmitStreamTest,
                        public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedDatagram, RaisesThroughTheErrorManagerAndIsNotReportedAsSent)
{
    udp->SetReportLevel(16);
    udp->SetRemoteHost(GetParam().host);
    udp->SetRemotePort(GetParam().port);
    // WSAEADDRNOTAVAIL, for example, is 10049, which gives "Unknown Error No. 10049".
    const std::string text = "Unknown Error No. " + std::to_string(GetParam().error);
    expectRefused<UDPSockError>("lost?", text);
    EXPECT_EQ(udp->LastError(), GetParam().error);
    // The order matters: the send is announced, then the error manager takes over. The last status
    // joins its label and the error text without a space.
    EXPECT_THAT(statuses, ElementsAre("Sending Data", "Checking Error In Error Manager",
                                      "Looking Up Error Message" + text));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedDatagram,
    ::testing::Values(
        // Port 0 (65536's low 16 bits), which the sockets layer never sends to.
        RefusalCase{"PortZero", "127.0.0.1", 65536, WSAEADDRNOTAVAIL},
        // The test's namespace has only loopback: no route leads anywhere else.
        RefusalCase{"NoRoute", "192.0.2.9", 5000, WSAENETUNREACH}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransmitStreamTest, ADottedAddressDispatchesNoMessage)
{
    bool dispatched = false;
    // The window is a probe: its message is already queued when the send starts, so a send that
    // pumped messages would set the flag.
    const HWND window = AllocateHWnd([&](TMessage&) { dispatched = true; });
    ASSERT_TRUE(PostMessage(window, WM_USER, 0, 0));
    TMemoryStream stream;
    write(stream, "direct");
    udp->TransmitStream(stream);
    EXPECT_FALSE(dispatched);
    // Pumping now delivers the message, which proves that it was waiting all along and that the
    // check above could have failed.
    EXPECT_TRUE(PumpUntil([&] { return dispatched; }));
    DeallocateHWnd(window);
    EXPECT_TRUE(peer.receive());
}

TEST_F(TransmitStreamTest, ANameIsLookedUpOnEverySendAndTheFirstAddressUsed)
{
    useResolver([](const std::string& name) {
        EXPECT_EQ(name, "peer.test");
        // Two addresses come back; the peer receives both texts, so the send went to the first.
        return ResolveResult{0, "peer.test", {kLoopback, 0x0200007F}};
    });
    udp->SetRemoteHost("peer.test");
    for (const char* text : {"one", "two"})
        EXPECT_EQ(sendAndReceive(text, peer), text);
    // Two sends make two lookups, so an earlier answer is not reused.
    EXPECT_EQ(lookups, 2);
}

TEST_F(TransmitStreamTest, LocalhostResolvesThroughTheSystem)
{
    // No resolver is installed in this test, so the name takes the default route.
    udp->SetRemoteHost("localhost");
    EXPECT_EQ(sendAndReceive("home", peer), "home");
}

TEST_F(TransmitStreamTest, BroadcastTextIsTakenForAName)
{
    std::string asked;
    useResolver([&](const std::string& name) {
        asked = name;
        return ResolveResult{WSAHOST_NOT_FOUND, {}, {}};
    });
    udp->SetRemoteHost("255.255.255.255");
    // The lookup fails and no OnInvalidHost handler is set, so the send ends with this message.
    expectRefused<UDPSockError>("x", "Host Lookup Canceled");
    EXPECT_EQ(asked, "255.255.255.255");
}

// A failed lookup, and what OnInvalidHost answers.
struct HostCase {
    const char* name;
    bool handler;
    bool handled;
    // Counts calls to the resolver, not attempts; a failed attempt makes two.
    int expectedLookups;
};

std::ostream& operator<<(std::ostream& os, const HostCase& c)
{
    // Cuts the 200-character name down to 16 characters in the test output.
    return os << std::string(c.name).substr(0, 16) << ", handler " << c.handler << ", handled "
              << c.handled;
}

class InvalidHost : public TransmitStreamTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(InvalidHost, IsAskedOnceAndGivesUpAfterOneMoreLookup)
{
    useResolver([](const std::string&) { return ResolveResult{WSAHOST_NOT_FOUND, {}, {}}; });
    int asked = 0;
    if (GetParam().handler) {
        udp->SetOnInvalidHost([&](bool& handled) {
            ++asked;
            EXPECT_FALSE(handled);
            handled = GetParam().handled;
        });
    }
    udp->SetRemoteHost(GetParam().name);
    expectRefused<UDPSockError>("x", "Host Lookup Canceled");
    // A handler that answers true earns one more attempt, so 2 calls become 4. When that attempt
    // fails too, the send gives up without asking the handler again.
    EXPECT_EQ(lookups, GetParam().expectedLookups);
    // The overlong name also reaches the handler, although it causes no lookup.
    EXPECT_EQ(asked, GetParam().handler ? 1 : 0);
}

// HostCase keeps only the pointer from c_str(), so the string has to outlive the test cases.
const std::string LongName(200, 'h');

INSTANTIATE_TEST_SUITE_P(
    Answers, InvalidHost,
    // Each attempt asks for the name's IPv4 address, then, told that there is no such name, for
    // its IPv6 one.
    ::testing::Values(HostCase{"no.such.host", false, false, 2},
                      HostCase{"no.such.host", true, false, 2},
                      HostCase{"no.such.host", true, true, 4},
                      // Too long to be a host text: never looked up, never copied.
                      HostCase{LongName.c_str(), false, false, 0},
                      HostCase{LongName.c_str(), true, true, 0}));

TEST_F(TransmitStreamTest, ALookupThatCannotStartCountsAsFailed)
{
    useResolver([](const std::string&) { return ResolveResult{0, "x", {kLoopback}}; });
    // The first attempt fails before the resolver is called. The handler then asks for another,
    // which succeeds, and so lookups ends at 1 although there were two attempts.
    Testing::FailNextCall(Testing::Call::AsyncGetHostByName, WSAENOBUFS);
    int asked = 0;
    udp->SetOnInvalidHost([&](bool& handled) {
        ++asked;
        handled = true;
    });
    udp->SetRemoteHost("retry.test");
    EXPECT_EQ(sendAndReceive("second try", peer), "second try");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(lookups, 1);
}

// A name server that answers only when the test says so.
class SlowLookup : public TransmitStreamTest {
protected:
    void SetUp() override
    {
        // The base fixture has to run first, because the lines below already use udp.
        TransmitStreamTest::SetUp();
        resolver.install();
        udp->SetRemoteHost("slow.test");
    }

    void release() { resolver.release(); }

    // Runs action on the main thread while the send waits for its lookup.
    void duringTheWait(std::function<void()> action)
    {
        // The gate opens only after action has returned. If action throws, release is skipped and
        // the lookup stays held. The test itself must deallocate the window.
        window = AllocateHWnd([this, action](TMessage&) {
            action();
            release();
        });
        // The message is only queued here; it runs once the send, waiting for its lookup,
        // dispatches messages.
        ASSERT_TRUE(PostMessage(window, WM_USER, 0, 0));
    }

    ResolverGate resolver{{0, "slow.test", {kLoopback}}};
    HWND window = 0;
};

TEST_F(SlowLookup, MessagesAreDispatchedAndASecondSendIsRefused)
{
    std::string secondSend;
    duringTheWait([&] {
        TMemoryStream stream;
        stream.WriteBuffer("inner", 5);
        try {
            // Runs inside the outer send's wait, so the endpoint is still busy and must refuse at
            // once, without disturbing the first send.
            udp->TransmitStream(stream);
            secondSend = "sent";
        } catch (const UDPSockError& e) {
            secondSend = e.Message();
        }
    });
    TMemoryStream stream;
    write(stream, "outer");
    udp->TransmitStream(stream);
    DeallocateHWnd(window);
    EXPECT_EQ(secondSend, "Send in progress");
    const auto datagram = peer.receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->bytes, "outer");
    // The outer datagram was already taken above, so anything found here would have come from the
    // refused send.
    EXPECT_THAT(peer.receiveUpToFence(), IsEmpty());
    // Sending works again once the first send is over.
    release();
    // Each send looks the name up again, and no window message will open the gate this time, so it
    // had to be released beforehand.
    EXPECT_EQ(sendAndReceive("after", peer), "after");
}

TEST_F(SlowLookup, AnExceptionDuringTheWaitEndsTheSendWithoutADatagram)
{
    // The exception leaves the window's handler and passes through TransmitStream to the caller,
    // with its message unchanged.
    duringTheWait([] { throw Exception("from a handler"); });
    TMemoryStream stream;
    write(stream, "never");
    try {
        udp->TransmitStream(stream);
        FAIL() << "sent";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "from a handler");
    }
    DeallocateHWnd(window);
    EXPECT_THAT(peer.receiveUpToFence(), IsEmpty());
    // The cancelled lookup's completion reaches nobody; the next send is unharmed.
    udp->SetRemoteHost("127.0.0.1");
    // A dotted address needs no lookup, so this send gets through although the gate was not
    // released.
    EXPECT_EQ(sendAndReceive("next", peer), "next");
}

} // namespace
