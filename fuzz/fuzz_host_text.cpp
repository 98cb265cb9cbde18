// Sends one datagram through the endpoint's real TransmitStream with arbitrary bytes of any
// length as RemoteHost, and checks where it went against the route the host text must take:
//
//  - a text of 128 bytes or more is never looked up: "Host Lookup Canceled";
//  - otherwise a text that is an IPv6 address is never looked up: one mapped from IPv4 is that
//    IPv4 peer, `::` gives "Null Remote Address", a zone that names no interface the endpoint's
//    own error, and any other leaves over IPv6, where this IPv4 receiver never sees it;
//  - otherwise the text up to its first zero byte is read as a dotted address with the sockets
//    layer's own inet_addr; when it is one, no lookup is made and that address is the peer;
//  - otherwise exactly that text is looked up through the resolver seam, whose answer is a fixed
//    function of the name: once, or twice when the answer is that the name has no IPv4 address
//    (the second asks for its IPv6 one, which this seam never has); a failure or an empty answer
//    gives "Host Lookup Canceled", and otherwise the answer's first address is the peer;
//  - a peer address of 0 gives "Null Remote Address"; any other peer in 127/8 but its broadcast
//    address receives the datagram, with the stream's content, at that very address
//    (the receiver reads the destination of each datagram), and the send raises nothing. A peer
//    elsewhere is unreachable here: nothing arrives, and the send either raises nothing or the
//    endpoint's own error.
//
// Dotted addresses in the input are sent to for real, so the target refuses to run anywhere but
// in a private network namespace with only loopback (make fuzz starts it through
// scripts/in-netns): nothing it sends can leave the machine.

#include "fuzz/FuzzSupport.h"
#include "platform/addresses/PeerAddress.h"
#include "platform/vcl/application/TApplication.h"
#include "platform/vcl/components/TMemoryStream.h"
#include "platform/winsock/Winsock.h"
#include "platform/winsock/WinsockTesting.h"
#include "udp/NMUDP.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr auto kArrivalDeadline = std::chrono::seconds(5);
constexpr std::uint16_t kLocalPort = 5000;
// What inet_addr gives for a text that is no dotted address (the system header's INADDR_NONE is
// a macro, which hides the sockets layer's own constant).
constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

int gReceiver = -1;
std::uint16_t gReceiverPort = 0;
TNMUDP* gEndpoint = nullptr;
std::uint64_t gInputs = 0;

std::mutex gLookupsMutex;
int gLookups = 0;
std::string gLookedUp;

[[noreturn]] void fail(const std::string& what) { fuzz::failRun("fuzz_host_text", what); }

std::string dotted(std::uint32_t networkOrder)
{
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Anything but loopback would let a dotted address from the input reach a real network.
void requireLoopbackOnly()
{
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        fail(std::string("getifaddrs: ") + std::strerror(errno));
    for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
        if (std::strcmp(i->ifa_name, "lo") != 0) {
            const std::string name = i->ifa_name;
            freeifaddrs(interfaces);
            fail("refusing to run beside the interface " + name
                 + ": run this target through scripts/in-netns");
        }
    }
    freeifaddrs(interfaces);
}

// The name server's answer, a fixed function of the name so that the check can know it.
Winsock::ResolveResult answerFor(const std::string& name)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    Winsock::ResolveResult answer;
    answer.name = name;
    switch (hash % 8) {
    case 0:
        answer.error = Winsock::WSAHOST_NOT_FOUND;
        break;
    case 1:
        answer.error = Winsock::WSATRY_AGAIN;
        break;
    case 2:
        break; // found, but without an address
    case 3:
        answer.addresses = {0};
        break;
    default:
        for (std::uint32_t i = 0; i < hash % 3 + 1; ++i)
            answer.addresses.push_back(htonl(0x7F000000u | ((hash >> 8) + i) % 0x1000000u));
        break;
    }
    return answer;
}

void createEndpoint()
{
    requireLoopbackOnly();
    gReceiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (gReceiver < 0)
        fail(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    if (setsockopt(gReceiver, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
        fail(std::string("IP_PKTINFO: ") + std::strerror(errno));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(gReceiver, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
        fail(std::string("bind: ") + std::strerror(errno));
    socklen_t length = sizeof any;
    if (getsockname(gReceiver, reinterpret_cast<sockaddr*>(&any), &length) != 0)
        fail(std::string("getsockname: ") + std::strerror(errno));
    gReceiverPort = ntohs(any.sin_port);

    gEndpoint = new TNMUDP(Application);
    gEndpoint->SetLocalPort(kLocalPort);
    Winsock::Testing::SetResolver([](const std::string& name) {
        {
            const std::lock_guard lock(gLookupsMutex);
            ++gLookups;
            gLookedUp = name;
        }
        return answerFor(name);
    });
}

struct Datagram {
    std::string payload;
    std::uint32_t destination = 0; // network order
};

std::optional<Datagram> receive(std::chrono::steady_clock::duration wait)
{
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        char payload[64];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        iovec part{payload, sizeof payload};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(gReceiver, &message, 0);
        if (got >= 0) {
            Datagram datagram;
            datagram.payload.assign(payload, static_cast<std::size_t>(got));
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    datagram.destination = info.ipi_addr.s_addr;
                }
            }
            return datagram;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            fail(std::string("recvmsg: ") + std::strerror(errno));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd readable{gReceiver, POLLIN, 0};
        (void)::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

// The route the host text must take, as the comment at the top tells it.
struct Expected {
    int lookups = 0;
    std::string lookedUp;
    std::string error; // empty: the send goes out
    std::uint32_t peer = 0;
    bool overIPv6 = false; // left over IPv6, or the endpoint's own error
};

Expected expectedFor(const std::string& host)
{
    Expected expected;
    if (host.size() >= NMUDP::HostTextBufferSize) {
        expected.error = "Host Lookup Canceled";
        return expected;
    }
    const ParsedPeer parsed = ParseIPv6Peer(host);
    if (parsed.Kind == PeerTextKind::NoSuchZone) {
        expected.overIPv6 = true;
        return expected;
    }
    if (parsed.Kind == PeerTextKind::IPv6 && !parsed.Address.IsIPv4Mapped()) {
        if (parsed.Address.IsUnspecified())
            expected.error = "Null Remote Address";
        expected.overIPv6 = true;
        return expected;
    }
    const std::string text = host.substr(0, host.find('\0'));
    expected.peer = parsed.Kind == PeerTextKind::IPv6
                        ? parsed.Address.UnmappedIPv4().IPv4NetworkOrder()
                        : static_cast<std::uint32_t>(Winsock::inet_addr(text.c_str()));
    if (parsed.Kind != PeerTextKind::IPv6 && expected.peer == kNoAddress) {
        expected.lookups = 1;
        expected.lookedUp = text;
        const Winsock::ResolveResult answer = answerFor(text);
        if (answer.error != 0 || answer.addresses.empty()) {
            if (answer.error == Winsock::WSAHOST_NOT_FOUND || answer.error == 0)
                expected.lookups = 2;
            expected.error = "Host Lookup Canceled";
            return expected;
        }
        expected.peer = answer.addresses.front();
    }
    if (expected.peer == 0)
        expected.error = "Null Remote Address";
    return expected;
}

bool deliverableHere(std::uint32_t peer)
{
    const std::uint32_t host = ntohl(peer);
    return (host >> 24) == 127 && (host & 0xFFFFFF) != 0xFFFFFF;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::startApplication("fuzz_host_text", "an error box during a send");
    try {
        createEndpoint();
    } catch (const std::exception& e) {
        fail(std::string("cannot create the endpoint: ") + e.what());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string host(reinterpret_cast<const char*>(data), size);
    const Expected expected = expectedFor(host);
    {
        const std::lock_guard lock(gLookupsMutex);
        gLookups = 0;
        gLookedUp.clear();
    }

    const std::string payload = "send " + std::to_string(++gInputs);
    TMemoryStream stream;
    stream.WriteBuffer(payload.data(), static_cast<std::int32_t>(payload.size()));
    gEndpoint->SetRemoteHost(host);
    gEndpoint->SetRemotePort(gReceiverPort);
    std::string raised;
    try {
        gEndpoint->TransmitStream(stream);
    } catch (const UDPSockError& e) {
        raised = e.Message();
        // Every box of the endpoint says why under its message.
        if (e.Reason().empty())
            fail("the endpoint's error [" + raised + "] carries no reason");
    } catch (const std::exception& e) {
        fail(std::string("the send raised something else than the endpoint's error: ") + e.what());
    }

    {
        const std::lock_guard lock(gLookupsMutex);
        if (gLookups != expected.lookups)
            fail(std::to_string(gLookups) + " lookups for a host text of " + std::to_string(size)
                 + " bytes; expected " + std::to_string(expected.lookups));
        if (expected.lookups > 0 && gLookedUp != expected.lookedUp)
            fail("the name looked up is not the host text up to its first zero");
    }
    if (expected.overIPv6 && expected.error.empty()) {
        if (!raised.empty() && !raised.starts_with("Unknown Error No. "))
            fail("a send over IPv6 raised: " + raised);
    } else if (!expected.error.empty()) {
        if (raised != expected.error)
            fail("the send raised [" + raised + "]; expected [" + expected.error + "]");
    } else if (deliverableHere(expected.peer)) {
        if (!raised.empty())
            fail("a send to " + dotted(expected.peer) + " raised: " + raised);
        const std::optional<Datagram> datagram = receive(kArrivalDeadline);
        if (!datagram)
            fail("nothing arrived at " + dotted(expected.peer));
        if (datagram->payload != payload)
            fail("[" + datagram->payload + "] arrived; expected [" + payload + "]");
        if (datagram->destination != expected.peer)
            fail("the datagram went to " + dotted(datagram->destination) + "; expected "
                 + dotted(expected.peer));
    } else if (!raised.empty() && !raised.starts_with("Unknown Error No. ")) {
        fail("a send to the unreachable " + dotted(expected.peer) + " raised: " + raised);
    }
    // Nothing may arrive that this input did not send.
    if (const std::optional<Datagram> stray = receive(std::chrono::seconds(0)))
        fail("a datagram arrived that was not expected: [" + stray->payload + "] to "
             + dotted(stray->destination));
    return 0;
}
