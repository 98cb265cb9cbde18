// The reason under the error box, from failures made for real in the test's own network namespace
// (routes that refuse a datagram, a port that another process holds, texts that are no address),
// and from what the system reports that a test cannot make (another user's socket, a firewall).

#include "tests/support/SlowLink.h"
#include "tests/udp/EndpointFixture.h"

#include "platform/vcl/components/TMemoryStream.h"
#include "udp/ErrorReasons.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

using namespace TestSupport;
using namespace Winsock;
using NMUDP::FailureReason;
using NMUDP::TFailedStep;
using NMUDP::TFailure;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A python3 process that binds UDP port 5000 (IPv4, or IPv6 for both families) and keeps it.
class PortHolder {
public:
    // Starts the process and returns only once it holds the port. The script binds, prints "ready"
    // and then blocks reading its standard input, which keeps the socket open. The IPv6 variant
    // turns V6ONLY off, so that its one socket takes the port for IPv4 as well and an IPv4 bind to
    // it fails.
    explicit PortHolder(bool ipv6)
    {
        const std::string code =
            std::string("import socket,sys\n")
            + (ipv6 ? "s=socket.socket(socket.AF_INET6,socket.SOCK_DGRAM)\n"
                      "s.setsockopt(socket.IPPROTO_IPV6,socket.IPV6_V6ONLY,0)\n"
                      "s.bind(('::',5000))\n"
                    : "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                      "s.bind(('0.0.0.0',5000))\n")
            + "print('ready',flush=True)\nsys.stdin.read()\n";
        int out[2];
        int in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0)
            throw std::runtime_error("pipe failed");
        FPid = ::fork();
        // The child only rewires its standard input and output and becomes python3. If that cannot
        // be started, _exit leaves without running the test program's exit handlers or flushing
        // its buffers a second time.
        if (FPid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execlp("python3", "python3", "-c", code.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        // The write end stays open for the holder's lifetime: with no data and no end of file, the
        // script's read does not return.
        FStdin = in[1];
        // One byte more than is read, and zeroed, so the five letters form a terminated string.
        // The parent has closed its own copy of the write end by now, so a process that dies early
        // gives end of file here and not an endless wait.
        char said[6] = {};
        // Blocks until the port is bound, or the process has ended.
        const ssize_t got = ::read(out[0], said, 5);
        ::close(out[0]);
        if (got != 5 || std::string(said) != "ready")
            throw std::runtime_error("the port holder did not start");
    }
    // SIGTERM ends the script and waitpid waits until it is gone, so the port is free again when
    // the next holder or endpoint wants it.
    ~PortHolder()
    {
        ::close(FStdin);
        ::kill(FPid, SIGTERM);
        ::waitpid(FPid, nullptr, 0);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    pid_t pid() const { return FPid; }

private:
    pid_t FPid = -1;
    int FStdin = -1;
};

using ErrorReasonTest = EndpointFixture;

TEST_F(ErrorReasonTest, APortHeldByAnotherProcessIsNamedWithItsProcessNumber)
{
    // The IPv6 holder blocks the endpoint's IPv4 bind too, so both passes must fail with the same
    // number and differ only in what the reason says about the socket.
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6 holder" : "IPv4 holder");
        PortHolder holder(ipv6);
        try {
            makeEndpoint(5000);
            FAIL() << "the port was taken, yet the endpoint bound it";
        } catch (const UDPSockError& e) {
            EXPECT_EQ(e.Message(), "Unknown Error No. 10048");
            const std::string named = "python3 (process " + std::to_string(holder.pid()) + ")";
            EXPECT_THAT(e.Reason(), AllOf(HasSubstr(named), HasSubstr("UDP port 5000"),
                                          HasSubstr("start the chat again")));
            if (ipv6)
                EXPECT_THAT(e.Reason(), HasSubstr("IPv6 socket"));
            else
                EXPECT_THAT(e.Reason(), Not(HasSubstr("IPv6")));
        }
        // makeEndpoint stores the endpoint in udp before it assigns the port, so the object
        // outlives the exception. It is dropped here so that the next pass starts without it.
        udp.reset();
    }
}

// Both endpoints live in this one process, so the holder found for the port is the test program
// itself and the process number in the reason is the test's own.
TEST_F(ErrorReasonTest, APortHeldByAnotherCopyOfTheProgramSaysSo)
{
    TNMUDP& first = makeEndpoint(5000);
    // Without this check a first endpoint on some other port would make the missing failure below
    // look like a fault of the second.
    ASSERT_EQ(BoundPort(first), 5000);
    TNMUDP second(nullptr);
    try {
        second.SetLocalPort(5000);
        FAIL() << "two endpoints bound one port";
    } catch (const UDPSockError& e) {
        EXPECT_EQ(e.Message(), "Unknown Error No. 10048");
        EXPECT_THAT(e.Reason(), AllOf(HasSubstr("Another copy of the chat"),
                                      HasSubstr("(process " + std::to_string(::getpid()) + ")")));
    }
}

// Gives the tests an endpoint on port 5000 and two routes that refuse datagrams, so that the
// kernel itself produces the errors.
class SendReasonTest : public EndpointFixture {
protected:
    void SetUp() override
    {
        EndpointFixture::SetUp();
        // Routes are changed only where they go with the test.
        ASSERT_TRUE(SlowLink::InPrivateNamespace());
        // An unreachable route makes a send fail with EHOSTUNREACH and a prohibit route with
        // EACCES, which the tests below see as 10065 and 10013. "ip route add" fails on a route
        // that already exists, so each test has to start in a namespace without these two.
        ASSERT_EQ(std::system("ip route add unreachable 10.65.0.0/16"), 0);
        ASSERT_EQ(std::system("ip route add prohibit 10.13.0.0/16"), 0);
        makeEndpoint(5000);
        udp->SetRemotePort(5000);
    }

    // What the box would show for a send of message to peer: its text and its reason.
    ShownError send(const std::string& peer, const std::string& message)
    {
        udp->SetRemoteHost(peer);
        TMemoryStream stream;
        stream.WriteBuffer(message.data(), static_cast<std::int32_t>(message.size()));
        try {
            udp->TransmitStream(stream);
        } catch (const Exception& e) {
            // The exception takes the application's way to the user, so the test sees the text and
            // the reason as the box would have them.
            application->ShowException(e);
        }
        // No error, or more than one, gives an empty ShownError, which matches none of the
        // expected texts. The exchange below empties the list, so the next case of a loop counts
        // from zero.
        if (shownErrors.size() != 1)
            return {};
        return std::exchange(shownErrors, {}).front();
    }
};

TEST_F(SendReasonTest, EachFailureKeepsItsTextAndSaysWhy)
{
    const std::string longName(200, 'a');
    const struct {
        std::string peer;
        std::string message;
        // The whole text of the box. It ends with a period that the exception's own Message() does
        // not have: compare "Unknown Error No. 10048" in the tests above.
        std::string text;
        // Pieces that must all occur in the reason, in whatever order.
        std::vector<std::string> said;
    } cases[] = {
        // No route at all: the namespace has loopback alone.
        {"10.1.2.3", "hi", "Unknown Error No. 10051.", {"no way to reach \"10.1.2.3\"", "VPN"}},
        {"10.65.0.1", "hi", "Unknown Error No. 10065.", {"no way to reach \"10.65.0.1\"", "VPN"}},
        {"10.13.0.1", "hi", "Unknown Error No. 10013.", {"firewall rule or a route", "broadcast"}},
        {"999.1.2.3",
         "hi",
         "Host Lookup Canceled.",
         {"\"999.1.2.3\" looks like an IPv4 address", "999 is above 255"}},
        {"1.2.3.2560", "hi", "Host Lookup Canceled.", {"2560 is above 255"}},
        {"", "hi", "Host Lookup Canceled.", {"address field is empty"}},
        {longName, "hi", "Host Lookup Canceled.", {"200 characters long", "at most 127"}},
        {"0.0.0.0", "hi", "Null Remote Address.", {"0.0.0.0 is no computer's address"}},
        {"::", "hi", "Null Remote Address.", {"unspecified IPv6 address"}},
        {"fe80::1%nosuch0", "hi", "Unknown Error No. 10049.", {"not on this computer", "ip link"}},
        {"fe80::1", "hi", "Unknown Error No. 10039.", {"link-local", "fe80::1%eth0"}},
        {"127.0.0.1", "", "Invalid stream.", {"nothing to send", "Type a message first"}},
    };
    for (const auto& c : cases) {
        // Only the first 20 characters of the peer are traced, which keeps the 200-character name
        // out of the failure output.
        SCOPED_TRACE(c.peer.substr(0, 20) + " / " + c.message);
        const ShownError shown = send(c.peer, c.message);
        EXPECT_EQ(shown.text, c.text);
        for (const std::string& words : c.said)
            EXPECT_THAT(shown.reason, HasSubstr(words));
    }
}

// The Winsock number alone does not tell which errno was behind it, because EACCES and EPERM both
// become 10013. The reason depends on that difference, so the errno has to survive beside the
// number.
TEST_F(SendReasonTest, TheSystemsOwnErrorIsKeptBesideTheNumber)
{
    send("10.13.0.1", "hi");
    EXPECT_EQ(udp->LastError(), WSAEACCES);
    EXPECT_EQ(udp->LastSystemError().source, WSASystemError::Source::Errno);
    EXPECT_EQ(udp->LastSystemError().code, EACCES);
}

TEST_F(SendReasonTest, ALookupThatCannotStartSaysSo)
{
    // Only the next call fails. The peer is a name and not an address, so the send has to start a
    // lookup and meets the failure there. The box shows the same text as for a malformed address;
    // the reason alone tells the two apart.
    Testing::FailNextCall(Testing::Call::AsyncGetHostByName, WSAENOBUFS);
    const ShownError shown = send("peer.test", "hi");
    EXPECT_EQ(shown.text, "Host Lookup Canceled.");
    EXPECT_THAT(shown.reason, HasSubstr("The lookup of \"peer.test\" could not be started"));
}

// What the system can report but a test cannot make here: another user's socket, a firewall's
// refusal (EPERM shares 10013 with EACCES), a lookup's answer, an error without a row of its own.
TEST(FailureReasonTest, WhatTheSystemReportedDecidesTheReason)
{
    TFailure otherUser(TFailedStep::Bind);
    otherUser.Number = WSAEADDRINUSE;
    otherUser.Port = 5000;
    // The holder belongs to someone else, so its process is not known: pid 0 and an empty name.
    // The reason has to get by with the user id and the port.
    otherUser.Holders = {
        {.ipv6 = true, .uid = 0, .sameUser = false, .pid = 0, .name = {}, .sameProgram = false}};
    EXPECT_THAT(FailureReason(otherUser), AllOf(HasSubstr("another user (user id 0)"),
                                                HasSubstr("IPv6"), HasSubstr("sport = :5000")));

    TFailure firewall(TFailedStep::Send, "10.0.0.2");
    firewall.Number = WSAEACCES;
    firewall.Port = 5000;
    // The same number as for the prohibit route, but with EPERM. That must lead to the firewall
    // alone, without the advice about broadcast that the EACCES case carries.
    firewall.System = {WSASystemError::Source::Errno, EPERM};
    EXPECT_THAT(FailureReason(firewall),
                AllOf(HasSubstr("firewall rule on this computer"), Not(HasSubstr("broadcast"))));

    TFailure noSuchName(TFailedStep::Lookup, "nosuch.example");
    noSuchName.Number = WSAHOST_NOT_FOUND;
    EXPECT_THAT(FailureReason(noSuchName), HasSubstr("knows no computer named"));
    TFailure noAnswer(TFailedStep::Lookup, "slow.example");
    noAnswer.Number = WSATRY_AGAIN;
    EXPECT_THAT(FailureReason(noAnswer), HasSubstr("is the network up?"));

    TFailure other(TFailedStep::Send, "10.0.0.2");
    other.Number = WSAEINVAL;
    // The errno deliberately does not match the number: the expected words are the system's text
    // for ENOTTY, so they can only come from this field and not from WSAEINVAL.
    other.System = {WSASystemError::Source::Errno, ENOTTY};
    EXPECT_THAT(FailureReason(other), HasSubstr("Inappropriate ioctl for device"));
}

} // namespace
