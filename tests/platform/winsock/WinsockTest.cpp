/*
 * Tests a sockets layer over loopback: start-up counting, address parsing, the calls on one
 * socket, FD_READ messages and asynchronous host lookups. Most tests use a fixture that starts the
 * layer once and opens a window whose handler appends incoming messages to a list; a test makes
 * calls, pumps the queue, then counts and inspects that list. Datagrams are exchanged with a peer
 * socket, and effects on the system are read back from the descriptor. Lookups go through a
 * resolver set by the test, apart from the one for localhost. The start-up and last-error tests go
 * without the fixture because they need the layer not started.
 */
#include "platform/winsock/Winsock.h"
#include "platform/winsock/WinsockTesting.h"
#include "tests/platform/winsock/PosixProbe.h"
#include "tests/support/Pump.h"
#include "tests/support/UdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Winsock;
using namespace TestSupport;

namespace {

// The three numbers must differ, because the fixture keeps its messages in one list and tells them
// apart by number.
constexpr UINT WM_SOCKET = WM_USER + 1;
constexpr UINT WM_LOOKUP = WM_USER + 2;
constexpr UINT WM_SENTINEL = WM_USER + 3;
constexpr u_short kPort = 5000;
// Buffers are filled with this byte before a call, so that a write by the layer shows as a changed
// byte.
constexpr char kUntouched = '\x5A';

// Spelled out in full: <sys/types.h> has a u_long of its own, of another width.
Winsock::u_long addressOf(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    // The bytes are copied in the order given, so the value is in network order whatever the
    // host's own order. On a little-endian host 127, 0, 0, 1 reads as 0x0100007F.
    const std::uint8_t bytes[4] = {a, b, c, d};
    Winsock::u_long value = 0;
    // Copies as many bytes as the value has, so the type must be four bytes wide; a wider one
    // would read past the array.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

const Winsock::u_long kLoopback = addressOf(127, 0, 0, 1);

// Takes the port in host order and converts it here. Value initialisation also zeroes sin_zero.
sockaddr_in loopback(u_short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = kLoopback;
    return address;
}

// The result points at the argument itself, so the address must outlive the use of the pointer.
const sockaddr* asAddress(const sockaddr_in& address)
{
    return reinterpret_cast<const sockaddr*>(&address);
}

// A resolver that holds the lookup until the test releases it. The helper thread keeps its own
// copy of the resolver until it has posted its completion, so once that copy is gone whatever
// the lookup posts is already in the queue.
class ResolverGate {
public:
    explicit ResolverGate(Testing::ResolveResult result)
        : m_state(std::make_shared<State>())
    {
        // Stored before install() hands the state to a resolver, and read there only after the
        // wait for release, so the helper thread sees the finished value without a lock.
        m_state->result = std::move(result);
    }
    // Lets a waiting helper go when a test stops early on a failed assertion; otherwise that
    // thread would wait for ever.
    ~ResolverGate()
    {
        if (!m_released)
            release();
    }

    // Installs the gate; after the request the test calls Testing::Reset() so that only the
    // helper thread holds it.
    void install()
    {
        // Copies of the resolver share this one token, so it dies with the last copy, and that is
        // what helperDone() waits for. Install a gate once: a second token would set the same
        // promise again from its destructor, and the exception there would end the program.
        auto token = std::make_shared<Token>(m_state);
        Testing::SetResolver([state = m_state, token](const std::string&) {
            state->released.wait();
            return state->result;
        });
    }

    // Call it once: a second set_value() on the same promise throws. The flag keeps the destructor
    // from doing so.
    void release()
    {
        m_released = true;
        m_state->release.set_value();
    }

    // Waits at most five seconds and then returns false, so a stuck helper fails the test instead
    // of hanging it. While the layer's seam still holds a copy of the resolver the token lives on,
    // so this times out unless Testing::Reset() has been called.
    bool helperDone() const
    {
        return m_state->helperGone.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }

private:
    // Owned jointly by the gate, the resolver copies and the token, so a helper that outlives the
    // gate still has valid promises. Each promise is declared ahead of the future made from it,
    // because members are initialised in that order.
    struct State {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> gone;
        std::shared_future<void> helperGone = gone.get_future().share();
        Testing::ResolveResult result;
    };
    // Reports its own destruction. The destructor body runs before the state pointer is dropped,
    // so the promise still exists when it is set.
    struct Token {
        explicit Token(std::shared_ptr<State> state)
            : state(std::move(state))
        {
        }
        ~Token() { state->gone.set_value(); }
        std::shared_ptr<State> state;
    };

    std::shared_ptr<State> m_state;
    // Read and written by the test's thread alone; the helper sees the promise instead.
    bool m_released = false;
};

// Googletest builds a new object for each test, so the message list starts empty and counts are
// not carried over.
class WinsockTest : public ::testing::Test {
protected:
    // Starts a lookup that waits at the gate; afterwards only its helper thread holds the gate.
    HANDLE startGatedLookup(ResolverGate& gate, std::vector<char>& buf)
    {
        // The order matters: the gate must be in place when the lookup is requested, and the reset
        // must come after it, or the lookup would not run through the gate.
        gate.install();
        const HANDLE task = WSAAsyncGetHostByName(window, WM_LOOKUP, "chat-peer", buf.data(),
                                                  static_cast<int>(buf.size()));
        Testing::Reset();
        return task;
    }

    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(WSAMAKEWORD(1, 1), &data), 0);
        // The handler captures this object, so the window must be gone before the fixture is
        // destroyed; TearDown sees to that.
        window = AllocateHWnd([this](TMessage& message) { received.push_back(message); });
        ASSERT_NE(window, 0u);
    }

    // Loops because a test may have started the layer again, or may already have cleaned it up.
    // The assertion returns on failure, so a clean-up that keeps failing cannot loop for ever. The
    // layer is shut down before the window goes, while sockets and lookups can still refer to it.
    void TearDown() override
    {
        while (Testing::StartupCount() > 0)
            ASSERT_EQ(WSACleanup(), 0);
        Testing::Reset();
        DeallocateHWnd(window);
    }

    // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
    // function that returns one. After a failure the caller still gets a handle, perhaps a bad
    // one.
    SOCKET boundSocket(u_short port = kPort)
    {
        const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_NE(s, INVALID_SOCKET);
        const sockaddr_in address = loopback(port);
        EXPECT_EQ(bind(s, asAddress(address), sizeof address), 0) << WSAGetLastError();
        return s;
    }

    // Returns copies in order of arrival. The list is not emptied, so counts grow over the whole
    // test.
    std::vector<TMessage> messages(UINT msg) const
    {
        std::vector<TMessage> found;
        std::copy_if(received.begin(), received.end(), std::back_inserter(found),
                     [msg](const TMessage& m) { return m.Msg == msg; });
        return found;
    }

    std::size_t count(UINT msg) const { return messages(msg).size(); }

    // Dispatches whatever is due now. A sentinel is dispatched after every message posted before
    // it, and each round also lets the loop poll the sockets, so a notification that should not
    // exist gets its chance to show up.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            // Sentinels of earlier rounds stay in the list, so the round waits for the count to
            // rise above its old value, not for a fixed number.
            const std::size_t before = count(WM_SENTINEL);
            ASSERT_TRUE(PostMessage(window, WM_SENTINEL, 0, 0));
            ASSERT_TRUE(PumpUntil([&] { return count(WM_SENTINEL) > before; }));
        }
    }

    // Runs one lookup through the resolver seam and returns its completion.
    TMessage lookUp(Testing::ResolveResult result, char* buf, int buflen)
    {
        // Ignores the name it is asked for: the outcome depends on result alone. It stays
        // installed until it is replaced or the layer's test state is reset.
        Testing::SetResolver([result](const std::string&) { return result; });
        const HANDLE task = WSAAsyncGetHostByName(window, WM_LOOKUP, "chat-peer", buf, buflen);
        EXPECT_NE(task, 0u);
        std::optional<TMessage> done;
        EXPECT_TRUE(PumpUntil([&] {
            // Picks the message by its task handle, since completions of earlier lookups in the
            // same test are still in the list.
            for (const TMessage& m : messages(WM_LOOKUP))
                if (m.WParam == task)
                    done = m;
            return done.has_value();
        }));
        // If no completion came, the failure is already recorded and the caller gets a default
        // message instead of an exception.
        return done.value_or(TMessage{});
    }

    HWND window = 0;
    std::vector<TMessage> received;
};

bool untouched(const std::vector<char>& buf)
{
    return std::all_of(buf.begin(), buf.end(), [](char c) { return c == kUntouched; });
}

TEST(WinsockStartup, CountsStartupsAndRefusesCallsWithoutOne)
{
    // Guards the precondition of the test: with a start-up left over from elsewhere, the refusals
    // below would not occur.
    ASSERT_EQ(Testing::StartupCount(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    char buf[64];
    WSASetLastError(0);
    // A refused request returns 0, which is therefore not a task handle. The window and the task
    // number 1 are made up, and the missing start-up is still the error reported.
    EXPECT_EQ(WSAAsyncGetHostByName(1, WM_LOOKUP, "localhost", buf, sizeof buf), 0u);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    WSASetLastError(0);
    EXPECT_EQ(WSACancelAsyncRequest(1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    WSADATA data;
    ASSERT_EQ(WSAStartup(WSAMAKEWORD(1, 1), &data), 0);
    // Start-ups add up even when they ask for different versions: two of them need two clean-ups.
    ASSERT_EQ(WSAStartup(WSAMAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(Testing::StartupCount(), 2);
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);

    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(Testing::StartupCount(), 1);
    // The socket survives the first clean-up, when the count falls from 2 to 1, and is closed by
    // the second.
    EXPECT_EQ(Testing::OpenSocketCount(), 1);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(Testing::StartupCount(), 0);
    EXPECT_EQ(Testing::OpenSocketCount(), 0);

    WSASetLastError(0);
    // The final clean-up has closed s already; the error is about the layer not being started, not
    // about the handle.
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinsockStartup, NegotiatesTheVersion)
{
    struct Case {
        WORD requested;
        int result;
        WORD version;
    };
    // The third column matters for granted requests only: 2.5 gives 2.2, while 2.0 stays 2.0. For
    // a refusal the loop leaves before comparing it.
    const Case cases[] = {
        {WSAMAKEWORD(1, 0), WSAVERNOTSUPPORTED, 0}, {WSAMAKEWORD(0, 9), WSAVERNOTSUPPORTED, 0},
        {WSAMAKEWORD(1, 1), 0, WSAMAKEWORD(1, 1)},  {WSAMAKEWORD(2, 0), 0, WSAMAKEWORD(2, 0)},
        {WSAMAKEWORD(2, 2), 0, WSAMAKEWORD(2, 2)},  {WSAMAKEWORD(2, 5), 0, WSAMAKEWORD(2, 2)},
        {WSAMAKEWORD(3, 0), 0, WSAMAKEWORD(2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "requested 0x" << std::hex << c.requested);
        WSADATA data{};
        ASSERT_EQ(WSAStartup(c.requested, &data), c.result);
        // Checked before the early exit below, so it holds for refused versions as well.
        EXPECT_EQ(data.wHighVersion, WSAMAKEWORD(2, 2));
        if (c.result != 0) {
            EXPECT_EQ(Testing::StartupCount(), 0);
            continue;
        }
        EXPECT_EQ(data.wVersion, c.version);
        EXPECT_EQ(data.iMaxUdpDg, 65507);
        EXPECT_GT(data.iMaxSockets, 0);
        EXPECT_GT(std::strlen(data.szDescription), 0u);
        EXPECT_EQ(Testing::StartupCount(), 1);
        // Undoes this row's start-up, since the next row expects a count that begins at 0.
        ASSERT_EQ(WSACleanup(), 0);
    }

    // Start-up returns its error directly instead of leaving it for WSAGetLastError.
    EXPECT_EQ(WSAStartup(WSAMAKEWORD(1, 1), nullptr), WSAEFAULT);
    // An injected failure must not count as a start-up, and it is spent after one call: the retry
    // succeeds.
    Testing::FailNextCall(Testing::Call::WSAStartup, WSASYSNOTREADY);
    WSADATA data;
    EXPECT_EQ(WSAStartup(WSAMAKEWORD(1, 1), &data), WSASYSNOTREADY);
    EXPECT_EQ(Testing::StartupCount(), 0);
    ASSERT_EQ(WSAStartup(WSAMAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(WSACleanup(), 0);
}

// Leaves three things pending, namely an open socket, a queued message and a running lookup, and
// checks that the last clean-up disposes of them.
TEST_F(WinsockTest, FinalCleanupClosesSocketsAndCancelsLookups)
{
    WSADATA data;
    ASSERT_EQ(WSAStartup(WSAMAKEWORD(1, 1), &data), 0);
    const SOCKET s = boundSocket();
    const int fd = Testing::DescriptorOf(s);
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    UdpPeer peer;
    peer.sendTo("one", kPort);
    peer.sendTo("two", kPort);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 1; }));
    char buf[16];
    // "two" still waits, so this receive queues its message at once.
    ASSERT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), 3);

    ResolverGate gate({0, "chat-peer", {kLoopback}});
    gate.install();
    std::vector<char> host(256, kUntouched);
    ASSERT_NE(WSAAsyncGetHostByName(window, WM_LOOKUP, "chat-peer", host.data(),
                                    static_cast<int>(host.size())),
              0u);
    // Drops the seam's copy of the resolver, so the token can die once the helper is finished.
    Testing::Reset();

    ASSERT_EQ(WSACleanup(), 0);
    // One start-up is left, so nothing is closed yet.
    EXPECT_EQ(Testing::OpenSocketCount(), 1);
    ASSERT_EQ(WSACleanup(), 0);
    EXPECT_EQ(Testing::OpenSocketCount(), 0);
    EXPECT_EQ(Testing::DescriptorOf(s), -1);
    EXPECT_FALSE(PosixProbe::IsOpen(fd));

    // The lookup ends only now, with the layer already shut down. Once helperDone() returns true,
    // anything it posted is in the queue, and settling would dispatch it to the window.
    gate.release();
    ASSERT_TRUE(gate.helperDone());
    settle();
    // Still the message for the first datagram: the one queued for "two" was dropped by the
    // clean-up.
    EXPECT_EQ(count(WM_SOCKET), 1u);
    EXPECT_EQ(count(WM_LOOKUP), 0u);
    EXPECT_TRUE(untouched(host));
}

TEST_F(WinsockTest, SocketAcceptsOnlyIpv4Datagrams)
{
    struct Case {
        int af, type, protocol, error;
    };
    // A row breaks one rule at a time, in the order family, type, protocol.
    const Case cases[] = {
        {23, SOCK_DGRAM, 0, WSAEAFNOSUPPORT},
        {AF_INET, SOCK_STREAM, 0, WSAESOCKTNOSUPPORT},
        {AF_INET, SOCK_DGRAM, 6, WSAEPROTONOSUPPORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.af << "/" << c.type << "/" << c.protocol);
        WSASetLastError(0);
        EXPECT_EQ(socket(c.af, c.type, c.protocol), INVALID_SOCKET);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
    EXPECT_EQ(Testing::OpenSocketCount(), 0);

    // Stands in for a system that has run out of descriptors; the next call works again.
    Testing::FailNextCall(Testing::Call::Socket, WSAEMFILE);
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEMFILE);

    const SOCKET first = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(first, INVALID_SOCKET);
    EXPECT_NE(first, 0u);
    // Close-on-exec keeps the descriptor from being inherited by programs the process starts.
    EXPECT_TRUE(PosixProbe::IsCloseOnExec(Testing::DescriptorOf(first)));
    ASSERT_EQ(closesocket(first), 0);
    const SOCKET second = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(second, INVALID_SOCKET);
    EXPECT_NE(second, first);

    // A handle that was closed and one that never named a socket get the same answer.
    for (const SOCKET unknown : {first, INVALID_SOCKET}) {
        WSASetLastError(0);
        EXPECT_EQ(closesocket(unknown), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    }
}

TEST_F(WinsockTest, BindAndGetsockname)
{
    const SOCKET a = socket(AF_INET, SOCK_DGRAM, 0);
    const SOCKET b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in name{};
    int namelen = sizeof name;
    // There is no name to report until the socket is bound.
    EXPECT_EQ(getsockname(a, reinterpret_cast<sockaddr*>(&name), &namelen), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    const sockaddr_in address = loopback(kPort);
    ASSERT_EQ(bind(a, asAddress(address), sizeof address), 0);
    EXPECT_EQ(bind(b, asAddress(address), sizeof address), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    // Port 5001 is free, so the refusal is due to a being bound already.
    const sockaddr_in other = loopback(kPort + 1);
    EXPECT_EQ(bind(a, asAddress(other), sizeof other), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    sockaddr_in wrongFamily = other;
    wrongFamily.sin_family = 23;
    struct Case {
        const sockaddr* name;
        int namelen;
        int error;
    };
    const Case cases[] = {
        {nullptr, sizeof other, WSAEFAULT},
        {asAddress(other), sizeof other - 1, WSAEFAULT},
        {asAddress(wrongFamily), sizeof wrongFamily, WSAEAFNOSUPPORT},
    };
    // b is still unbound here, as its attempt on the taken port failed, so a row's error is down
    // to its arguments.
    for (const Case& c : cases) {
        WSASetLastError(0);
        EXPECT_EQ(bind(b, c.name, c.namelen), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }

    ASSERT_EQ(getsockname(a, reinterpret_cast<sockaddr*>(&name), &namelen), 0);
    EXPECT_EQ(namelen, 16);
    EXPECT_EQ(name.sin_family, AF_INET);
    EXPECT_EQ(name.sin_port, htons(kPort));
    EXPECT_EQ(name.sin_addr.s_addr, kLoopback);
    // Half the size of the 16-byte address: the call is refused instead of writing a cut name.
    namelen = 8;
    EXPECT_EQ(getsockname(a, reinterpret_cast<sockaddr*>(&name), &namelen), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    Testing::FailNextCall(Testing::Call::Bind, WSAEACCES);
    EXPECT_EQ(bind(b, asAddress(other), sizeof other), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEACCES);
    // The identical call succeeds after the injected error, so the failed attempts left no trace
    // on b.
    EXPECT_EQ(bind(b, asAddress(other), sizeof other), 0);
}

TEST_F(WinsockTest, SetsockoptAppliesWhatItSupports)
{
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    const int fd = Testing::DescriptorOf(s);
    // Passes a value by address with the size of its type, so the same helper serves the int
    // options and the linger struct.
    const auto set = [s](int name, const auto& value) {
        return setsockopt(s, SOL_SOCKET, name, reinterpret_cast<const char*>(&value), sizeof value);
    };
    using PosixProbe::Option;
    ASSERT_EQ(set(SO_BROADCAST, 1), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::Broadcast), 1);
    ASSERT_EQ(set(SO_REUSEADDR, 1), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::ReuseAddress), 1);
    ASSERT_EQ(set(SO_REUSEADDR, 0), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::ReuseAddress), 0);
    ASSERT_EQ(set(SO_SNDBUF, 100000), 0);
    // The system is free to use a larger buffer than requested, so equality would be too strict.
    EXPECT_GE(PosixProbe::Read(fd, Option::SendBuffer), 100000);

    ASSERT_EQ(set(SO_LINGER, linger{1, 7}), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::LingerOn), 1);
    EXPECT_EQ(PosixProbe::Read(fd, Option::LingerSeconds), 7);
    ASSERT_EQ(set(SO_DONTLINGER, 1), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::LingerOn), 0);
    // Clearing SO_DONTLINGER turns lingering back on, and the 7 seconds from the first call are
    // still there: switching it off must not reset them.
    ASSERT_EQ(set(SO_DONTLINGER, 0), 0);
    EXPECT_EQ(PosixProbe::Read(fd, Option::LingerOn), 1);
    EXPECT_EQ(PosixProbe::Read(fd, Option::LingerSeconds), 7);

    const int on = 1;
    const char* value = reinterpret_cast<const char*>(&on);
    struct Case {
        SOCKET s;
        int level, name;
        const char* value;
        int length, error;
    };
    // The rows cover a null value, lengths too short for the option, an unknown option, a known
    // option at the wrong level and a handle that is not open.
    const Case cases[] = {
        {s, SOL_SOCKET, SO_BROADCAST, nullptr, 4, WSAEFAULT},
        {s, SOL_SOCKET, SO_BROADCAST, value, 2, WSAEFAULT},
        {s, SOL_SOCKET, SO_LINGER, value, 2, WSAEFAULT},
        {s, SOL_SOCKET, 0x1234, value, 4, WSAENOPROTOOPT},
        {s, IPPROTO_UDP, SO_BROADCAST, value, 4, WSAENOPROTOOPT},
        {s + 1, SOL_SOCKET, SO_BROADCAST, value, 4, WSAENOTSOCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option 0x" << std::hex << c.name);
        WSASetLastError(0);
        EXPECT_EQ(setsockopt(c.s, c.level, c.name, c.value, c.length), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
}

TEST(WinsockAddresses, InetAddrParsesEveryDottedForm)
{
    struct Case {
        const char* text;
        Winsock::u_long address;
    };
    // One to four parts are allowed, and the last fills the bytes left over: in 10.1.258 it covers
    // two, and 258 is 1 * 256 + 2, giving 10.1.1.2. A leading 0x means hexadecimal and a leading 0
    // octal, so 0177 is 127 and 08 is an error. White space ends the address but may not precede
    // it. The literal 0x0100007F assumes a little-endian host.
    const Case cases[] = {
        {"0.0.0.0", 0},
        {"127.0.0.1", 0x0100007F},
        {"192.168.1.2", addressOf(192, 168, 1, 2)},
        {"127.1", addressOf(127, 0, 0, 1)},
        {"10.1.258", addressOf(10, 1, 1, 2)},
        {"2130706433", addressOf(127, 0, 0, 1)},
        {"0x7F000001", addressOf(127, 0, 0, 1)},
        {"0x7f.1", addressOf(127, 0, 0, 1)},
        {"0177.0.0.01", addressOf(127, 0, 0, 1)},
        {"1.2.3.4 and more", addressOf(1, 2, 3, 4)},
        {"1.2.3.4\n", addressOf(1, 2, 3, 4)},
        {"255.255.255.255", INADDR_NONE},
        {"", INADDR_NONE},
        {" 1.2.3.4", INADDR_NONE},
        {"1.2.3.256", INADDR_NONE},
        {"256.1", INADDR_NONE},
        {"1.16777216", INADDR_NONE},
        {"4294967296", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},
        {"1..2", INADDR_NONE},
        {"1.2.3.", INADDR_NONE},
        {"1.2.3.4x", INADDR_NONE},
        {"08.1.1.1", INADDR_NONE},
        {"0x", INADDR_NONE},
        {"localhost", INADDR_NONE},
    };
    // The quotes make an empty text or a trailing line break visible in a failure.
    for (const Case& c : cases)
        EXPECT_EQ(inet_addr(c.text), c.address) << '"' << c.text << '"';
}

TEST(WinsockAddresses, ByteOrderIsNetworkOrderInMemory)
{
    // 0x1388 is 5000. The high byte 0x13 must come first in memory, which the next checks read
    // byte by byte.
    const u_short port = htons(0x1388);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&port)[0], 0x13);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&port)[1], 0x88);
    EXPECT_EQ(htonl(0x7F000001), addressOf(127, 0, 0, 1));
    EXPECT_EQ(ntohs(port), 0x1388);
    // 10, 20, 30 and 40 are 0x0A, 0x14, 0x1E and 0x28, with the first byte the most significant in
    // host order.
    EXPECT_EQ(ntohl(addressOf(10, 20, 30, 40)), 0x0A141E28u);
}

TEST_F(WinsockTest, RecvfromTakesWholeDatagramsOrReportsTheCut)
{
    const SOCKET s = boundSocket();
    UdpPeer peer;
    peer.sendTo("", kPort);
    peer.sendTo("12345678", kPort);
    peer.sendTo("0123456789", kPort);
    peer.sendTo("next", kPort);

    char buf[8];
    sockaddr_in from;
    // Filler that differs from the expected result, so fields the call does not write would fail
    // the checks.
    std::memset(&from, 0xEE, sizeof from);
    int fromlen = sizeof from;
    // Clears the buffer and restores the length for each receive, because recvfrom reads the
    // length as well as writing it.
    const auto receive = [&] {
        std::memset(buf, 0, sizeof buf);
        fromlen = sizeof from;
        return recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
    };
    // Returning 0 here means an empty datagram, not a closed connection; the next one follows as
    // usual.
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(fromlen, 16);
    EXPECT_EQ(from.sin_family, AF_INET);
    EXPECT_EQ(from.sin_port, htons(peer.port()));
    EXPECT_EQ(from.sin_addr.s_addr, kLoopback);
    EXPECT_TRUE(std::all_of(std::begin(from.sin_zero), std::end(from.sin_zero),
                            [](char c) { return c == 0; }));

    // Exactly as long as the buffer, which must not count as cut.
    ASSERT_EQ(receive(), 8);
    EXPECT_EQ(std::string(buf, 8), "12345678");

    // Wiped so that the port check below proves the sender is filled in even when the datagram is
    // cut.
    from = {};
    ASSERT_EQ(receive(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    EXPECT_EQ(from.sin_port, htons(peer.port()));

    // The cut datagram was consumed whole: its last two bytes do not show up here.
    ASSERT_EQ(receive(), 4);
    EXPECT_EQ(std::string(buf, 4), "next");

    fromlen = 8;
    // Nothing is waiting and the socket is still in blocking mode, so this returns only if the
    // address length is checked ahead of the wait. The lambda is bypassed because it would reset
    // the length to 16.
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromlen),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    // Non-blocking, without notifications.
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, 0), 0);
    EXPECT_EQ(receive(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    // An unbound socket has no port a datagram could arrive at, so the call reports an error
    // instead of waiting.
    const SOCKET unbound = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(recvfrom(unbound, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockTest, SendtoSendsExactlyOneDatagram)
{
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    UdpPeer peer;
    const sockaddr_in to = loopback(peer.port());
    ASSERT_EQ(sendto(s, "hello", 5, 0, asAddress(to), sizeof to), 5);
    auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "hello");
    // The first send bound the socket to the port it came from.
    sockaddr_in name{};
    int namelen = sizeof name;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&name), &namelen), 0);
    EXPECT_EQ(ntohs(name.sin_port), got->fromPort);

    // Zero bytes sent is success, and the peer does receive an empty datagram.
    ASSERT_EQ(sendto(s, "", 0, 0, asAddress(to), sizeof to), 0);
    got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "");

    // The IPv4 limit: 65535 minus a 20-byte IP header and an 8-byte UDP header.
    std::vector<char> largest(65507, 'x');
    ASSERT_EQ(
        sendto(s, largest.data(), static_cast<int>(largest.size()), 0, asAddress(to), sizeof to),
        65507);
    got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes.size(), largest.size());

    // Now 65508 bytes, for the last row. This has to come before the table, which stores the
    // vector's data pointer and length.
    largest.push_back('x');
    sockaddr_in wrongFamily = to;
    wrongFamily.sin_family = 23;
    struct Case {
        const char* buf;
        int len;
        const sockaddr* to;
        int tolen, error;
    };
    const Case cases[] = {
        {"x", 1, nullptr, sizeof to, WSAEFAULT},
        {"x", 1, asAddress(to), sizeof to - 1, WSAEFAULT},
        {"x", 1, asAddress(wrongFamily), sizeof to, WSAEAFNOSUPPORT},
        {largest.data(), static_cast<int>(largest.size()), asAddress(to), sizeof to, WSAEMSGSIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        WSASetLastError(0);
        EXPECT_EQ(sendto(s, c.buf, c.len, 0, c.to, c.tolen), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
    // A zero wait is used to see whether any of the refused calls sent something after all.
    EXPECT_FALSE(peer.receive(std::chrono::milliseconds(0)));
}

// Pins down the pacing of notifications: one message announces waiting data, and the next comes
// only after a receive that leaves more behind.
TEST_F(WinsockTest, FdReadPostsOneMessagePerWaitingDatagram)
{
    const SOCKET s = boundSocket();
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    settle();
    EXPECT_EQ(count(WM_SOCKET), 0u);

    constexpr std::size_t k = 3;
    UdpPeer peer;
    for (std::size_t i = 0; i < k; ++i)
        peer.sendTo(std::string(1, 'd') + static_cast<char>('0' + i), kPort);
    // Three datagrams wait but one message arrives.
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 1; }));
    settle();
    EXPECT_EQ(count(WM_SOCKET), 1u) << "nothing was received, so nothing more is due";

    char buf[8];
    for (std::size_t i = 1; i <= k; ++i) {
        ASSERT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), 2);
        EXPECT_EQ(std::string(buf, 2), std::string(1, 'd') + static_cast<char>('0' + i - 1));
        settle();
        // With three datagrams the count after receives 1, 2 and 3 is 2, 3 and 3: the last receive
        // empties the queue, so it queues no message.
        EXPECT_EQ(count(WM_SOCKET), std::min(i + 1, k)) << "after receive " << i;
    }
    for (const TMessage& m : messages(WM_SOCKET)) {
        EXPECT_EQ(m.WParam, s);
        // The event and an error code of 0 are packed together in LParam.
        EXPECT_EQ(m.LParam, WSAMAKESELECTREPLY(FD_READ, 0));
    }

    // Drained: the socket is watched again.
    peer.sendTo("late", kPort);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == k + 1; }));
    settle();
    EXPECT_EQ(count(WM_SOCKET), k + 1);
}

TEST_F(WinsockTest, AsyncSelectCancelsAndRefusesWhatItCannotDo)
{
    const SOCKET s = boundSocket();
    // FD_OOB is not supported, and mixing it with FD_READ refuses the whole request instead of
    // selecting the part that would work.
    for (const long events : {FD_OOB, FD_READ | FD_OOB}) {
        WSASetLastError(0);
        EXPECT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, events), SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    }
    int result = 0;
    int error = 0;
    // The selection is refused from a thread other than the one that made the window. The error is
    // fetched inside the thread because the last error is kept per thread.
    std::thread([&] {
        result = WSAAsyncSelect(s, window, WM_SOCKET, FD_READ);
        error = WSAGetLastError();
    }).join();
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(error, WSAEINVAL);
    EXPECT_EQ(WSAAsyncSelect(s + 1, window, WM_SOCKET, FD_READ), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, FD_READ), 0);
    UdpPeer peer;
    peer.sendTo("one", kPort);
    peer.sendTo("two", kPort);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_SOCKET) == 1; }));
    char buf[8];
    ASSERT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), 3);
    // The message for "two" is queued by now; cancelling drops it with the rest.
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_SOCKET, 0), 0);
    peer.sendTo("three", kPort);
    settle();
    // The one message is for "one". That for "two" was taken out of the queue, and "three" arrived
    // when the socket was no longer watched.
    EXPECT_EQ(count(WM_SOCKET), 1u);
}

TEST_F(WinsockTest, AsyncGetHostByNameResolvesLocalhost)
{
    // Aligned for a hostent, so the entry begins at the first byte and can be copied from there.
    alignas(hostent) std::array<char, 1024> buf{};
    const HANDLE task = WSAAsyncGetHostByName(window, WM_LOOKUP, "localhost", buf.data(),
                                              static_cast<int>(buf.size()));
    ASSERT_NE(task, 0u);
    ASSERT_TRUE(PumpUntil([&] { return count(WM_LOOKUP) == 1; }));
    const TMessage done = messages(WM_LOOKUP).front();
    EXPECT_EQ(done.WParam, task);
    ASSERT_EQ(WSAGETASYNCERROR(done.LParam), 0);
    // On success the low word of LParam is the number of bytes the entry takes up.
    const std::size_t needed = done.LParamLo();
    EXPECT_GT(needed, sizeof(hostent));
    ASSERT_LE(needed, buf.size());

    // The structure and what it points to must lie in the caller's buffer, within the size
    // reported. The pointers are checked with this before they are followed.
    const auto inside = [&](const void* p) { return p >= buf.data() && p < buf.data() + needed; };
    hostent host;
    std::memcpy(&host, buf.data(), sizeof host);
    EXPECT_EQ(host.h_addrtype, AF_INET);
    EXPECT_EQ(host.h_length, 4);
    ASSERT_TRUE(inside(host.h_name));
    EXPECT_GT(std::strlen(host.h_name), 0u);
    ASSERT_TRUE(inside(host.h_aliases));
    // The alias list is present but empty: its first entry is the terminating null.
    EXPECT_EQ(host.h_aliases[0], nullptr);
    ASSERT_TRUE(inside(host.h_addr_list));
    ASSERT_TRUE(inside(host.h_addr_list[0]));
    Winsock::u_long first = 0;
    std::memcpy(&first, host.h_addr_list[0], sizeof first);
    EXPECT_EQ(first, kLoopback);

    WSASetLastError(0);
    // The handle is spent once the completion has been delivered, so cancelling it is an error.
    EXPECT_EQ(WSACancelAsyncRequest(task), SOCKET_ERROR) << "a completed lookup";
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST_F(WinsockTest, AsyncGetHostByNameWritesTheWholeEntryOrNothing)
{
    const Winsock::u_long second = addressOf(127, 0, 0, 2);
    const Testing::ResolveResult found{0, "chat-peer.lan", {kLoopback, second}};

    // Too small: nothing written, and the size that would do.
    std::vector<char> buf(512, kUntouched);
    // Starting one byte in gives the layer an unaligned buffer and leaves a guard byte in front of
    // it. The lookups that follow use the same start, so their sizes can be compared.
    const TMessage tooSmall = lookUp(found, buf.data() + 1, 16);
    EXPECT_EQ(WSAGETASYNCERROR(tooSmall.LParam), WSAENOBUFS);
    const int needed = tooSmall.LParamLo();
    EXPECT_GT(needed, 16);
    EXPECT_TRUE(untouched(buf));
    // One byte less than the size asked for is still refused, with the same size reported; exactly
    // that size is enough below.
    const TMessage oneShort = lookUp(found, buf.data() + 1, needed - 1);
    EXPECT_EQ(WSAGETASYNCERROR(oneShort.LParam), WSAENOBUFS);
    EXPECT_EQ(oneShort.LParamLo(), needed);
    EXPECT_TRUE(untouched(buf));

    const TMessage fits = lookUp(found, buf.data() + 1, needed);
    ASSERT_EQ(WSAGETASYNCERROR(fits.LParam), 0);
    EXPECT_EQ(fits.LParamLo(), needed);
    // The byte before the buffer and those after the reported size must keep their filler.
    EXPECT_EQ(buf[0], kUntouched);
    EXPECT_TRUE(
        std::all_of(buf.begin() + 1 + needed, buf.end(), [](char c) { return c == kUntouched; }));
    // The entry starts at the first suitably aligned byte.
    const auto skip =
        (alignof(hostent) - reinterpret_cast<std::uintptr_t>(buf.data() + 1) % alignof(hostent))
        % alignof(hostent);
    hostent host;
    // With 8-byte alignment and a start 1 past a multiple of 8, skip is (8 - 1) % 8 = 7. The outer
    // modulo turns 8 into 0 for a start that is aligned already.
    std::memcpy(&host, buf.data() + 1 + skip, sizeof host);
    EXPECT_STREQ(host.h_name, "chat-peer.lan");
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host.h_addr_list) % alignof(char*), 0u);
    std::vector<Winsock::u_long> listed;
    // The list ends with a null pointer and keeps the resolver's order. Addresses are copied out
    // because the entries are plain char pointers.
    for (char** entry = host.h_addr_list; *entry; ++entry) {
        Winsock::u_long address = 0;
        std::memcpy(&address, *entry, sizeof address);
        listed.push_back(address);
    }
    EXPECT_EQ(listed, (std::vector<Winsock::u_long>{kLoopback, second}));

    struct Case {
        Testing::ResolveResult result;
        int error;
    };
    // In the last row the resolver succeeds but finds no address, which is reported as WSANO_DATA.
    const Case failures[] = {
        {{WSAHOST_NOT_FOUND, "", {}}, WSAHOST_NOT_FOUND},
        {{WSATRY_AGAIN, "", {}}, WSATRY_AGAIN},
        {{0, "chat-peer", {}}, WSANO_DATA},
    };
    for (const Case& c : failures) {
        std::vector<char> untouchedBuf(512, kUntouched);
        const TMessage failed =
            lookUp(c.result, untouchedBuf.data(), static_cast<int>(untouchedBuf.size()));
        EXPECT_EQ(WSAGETASYNCERROR(failed.LParam), c.error);
        // These failures report a size of 0, unlike WSAENOBUFS, because a larger buffer would not
        // help.
        EXPECT_EQ(failed.LParamLo(), 0);
        EXPECT_TRUE(untouched(untouchedBuf));
    }
}

// The helper thread must not write to the caller's memory; the result is copied when the window's
// message is dispatched.
TEST_F(WinsockTest, AsyncGetHostByNameTouchesTheBufferOnlyAtDispatch)
{
    ResolverGate gate({0, "chat-peer", {kLoopback}});
    std::vector<char> buf(256, kUntouched);
    const HANDLE task = startGatedLookup(gate, buf);
    ASSERT_NE(task, 0u);
    gate.release();
    ASSERT_TRUE(gate.helperDone());
    // The completion is queued but not dispatched yet.
    EXPECT_TRUE(untouched(buf));
    // Pumping dispatches the completion, and that is the moment the buffer changes.
    ASSERT_TRUE(PumpUntil([&] { return count(WM_LOOKUP) == 1; }));
    EXPECT_EQ(WSAGETASYNCERROR(messages(WM_LOOKUP).front().LParam), 0);
    EXPECT_FALSE(untouched(buf));
}

TEST_F(WinsockTest, CancelledLookupWritesAndPostsNothing)
{
    ResolverGate gate({0, "chat-peer", {kLoopback}});
    std::vector<char> buf(256, kUntouched);
    const HANDLE task = startGatedLookup(gate, buf);
    ASSERT_NE(task, 0u);
    // Cancelled while the helper is held at the gate, so the lookup cannot have finished first.
    EXPECT_EQ(WSACancelAsyncRequest(task), 0);
    EXPECT_EQ(WSACancelAsyncRequest(task), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // A handle that was not issued gets the same error as one cancelled twice.
    EXPECT_EQ(WSACancelAsyncRequest(task + 1000), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    // Lets the cancelled lookup run to its end, then gives any late completion the chance to be
    // dispatched before the checks.
    gate.release();
    ASSERT_TRUE(gate.helperDone());
    settle();
    EXPECT_EQ(count(WM_LOOKUP), 0u);
    EXPECT_TRUE(untouched(buf));
}

TEST_F(WinsockTest, AsyncGetHostByNameArgumentErrors)
{
    char buf[64];
    struct Case {
        const char* name;
        char* buf;
        int error;
    };
    // Bad pointers are reported by the call itself through a 0 handle, not by a later message.
    const Case cases[] = {{nullptr, buf, WSAEFAULT}, {"chat-peer", nullptr, WSAEFAULT}};
    for (const Case& c : cases) {
        WSASetLastError(0);
        EXPECT_EQ(WSAAsyncGetHostByName(window, WM_LOOKUP, c.name, c.buf, sizeof buf), 0u);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }
    Testing::FailNextCall(Testing::Call::AsyncGetHostByName, WSAENOBUFS);
    EXPECT_EQ(WSAAsyncGetHostByName(window, WM_LOOKUP, "chat-peer", buf, sizeof buf), 0u);
    EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
}

TEST(WinsockErrors, LastErrorIsPerThread)
{
    // Set on this thread first, so that both leaks would show: into the new thread at its start,
    // and back from its failure.
    WSASetLastError(WSAEWOULDBLOCK);
    int atStart = -1;
    int afterFailure = -1;
    std::thread([&] {
        atStart = WSAGetLastError();
        // The layer is not started here, so the call fails with a code different from the one set
        // above.
        EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
        afterFailure = WSAGetLastError();
    }).join();
    EXPECT_EQ(atStart, 0);
    EXPECT_EQ(afterFailure, WSANOTINITIALISED);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

} // namespace
