/*
 * Turns a recorded failure into the sentences shown to the user. FailureReason branches on the
 * step that failed and hands binding, sending and lookups to a helper each, which then goes by the
 * sockets layer's number and by whether the system itself reported an error. Where no case fits
 * better, systemSaid adds the system's own words or the bare number. The functions work from the
 * TFailure they are given and keep no state between calls, so the number, port, host and port
 * holders must be filled in beforehand.
 */
#include "udp/ErrorReasons.h"

#include "platform/vcl/components/SysUtils.h"

#include <algorithm>
#include <system_error>

using namespace Winsock;

namespace NMUDP {

namespace {

// The longest host text a lookup takes, and where its limit comes from.
constexpr std::size_t kLongestHostText = 127;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Source and code must both match: the same number from another source would mean something else.
bool isErrno(const WSASystemError& system, std::errc value)
{
    return system.source == WSASystemError::Source::Errno && system.code == static_cast<int>(value);
}

// The system's own words, or the number when the system said nothing.
std::string systemSaid(const TFailure& failure)
{
    const std::string text = WSASystemErrorText(failure.System);
    if (!text.empty())
        return "The system reported: " + text + ".";
    if (failure.Number != 0)
        return "The system gave no further reason for error " + IntToStr(failure.Number) + ".";
    return "The system gave no further reason.";
}

// Expects Holders to be filled, which TNMUDP::LastFailure does for a Bind failure with
// WSAEADDRINUSE. An empty list still gives a usable answer.
std::string portHeld(const TFailure& failure)
{
    const std::string port = "UDP port " + IntToStr(failure.Port);
    const std::string then = "Close it, then start the chat again.";
    const UdpPortHolder* holder = nullptr;
    // A process that can be named first; then the user's own; then any.
    for (const UdpPortHolder& h : failure.Holders) {
        // Both replacements require the current choice to have no pid, so the first holder with a
        // pid stays chosen. With pids 0 (another user), 0 (same user), 812 and 900, the choice
        // moves through the first three and stays at 812.
        if (!holder || (h.pid != 0 && holder->pid == 0)
            || (h.sameUser && !holder->sameUser && holder->pid == 0))
            holder = &h;
    }
    if (!holder) {
        return "Another program on this computer uses " + port
               + ", where the chat receives its messages. " + then;
    }
    const std::string through =
        holder->ipv6 ? " through an IPv6 socket, which takes the port for IPv4 as well" : "";
    // Comes before the pid test, since the advice differs: here the user may simply go on in the
    // window already open.
    if (holder->sameProgram) {
        return "Another copy of the chat, " + holder->name + " (process " + IntToStr(holder->pid)
               + "), is running and uses " + port + through
               + ": one computer runs one copy. Chat in its window, or close it and start the "
                 "chat again.";
    }
    if (holder->pid != 0) {
        return "Another program on this computer, " + holder->name + " (process "
               + IntToStr(holder->pid) + "), uses " + port + through
               + ", where the chat receives its messages. " + then;
    }
    if (holder->sameUser) {
        return "Another program of yours uses " + port + through
               + ", where the chat receives its messages. " + then;
    }
    // What is left has neither a pid nor the user's own id, so the user id is all there is to
    // show. The command carries the actual port: for 5000 it filters on "sport = :5000".
    return "A program of another user (user id " + IntToStr(holder->uid)
           + ") or a system service uses " + port + through
           + ", where the chat receives its messages. Only that user or an administrator can "
             "stop it (\"sudo ss -ulpn 'sport = :"
           + IntToStr(failure.Port) + "'\" names it); then start the chat again.";
}

std::string bindReason(const TFailure& failure)
{
    if (failure.Number == WSAEADDRINUSE)
        return portHeld(failure);
    // Needs both conditions: a refusal on port 1023 is put down to the privileged range, while one
    // on port 1024 gets the general text below.
    if (failure.Number == WSAEACCES && failure.Port < 1024)
        return "The system lets only administrators use ports below 1024, and the chat was "
               "given port "
               + IntToStr(failure.Port) + ". " + systemSaid(failure);
    return "The chat could not take UDP port " + IntToStr(failure.Port)
           + ", where it receives its messages. " + systemSaid(failure);
}

// Several numbers can come either from the system or from TNMUDP, which sets them through
// RaiseError. Source::None marks those without a system error behind them, and these get a
// specific explanation in place of systemSaid.
std::string sendReason(const TFailure& failure)
{
    const std::string to = quoted(failure.Host);
    switch (failure.Number) {
    case WSAEACCES:
        // One sockets number covers several system errors. Only "operation not permitted" is put
        // down to a firewall alone; any other cause gets the wider text with routes and broadcast
        // addresses.
        if (isErrno(failure.System, std::errc::operation_not_permitted))
            return "A firewall rule on this computer stopped the message to " + to
                   + ". Ask whoever set up the firewall to let UDP port " + IntToStr(failure.Port)
                   + " out.";
        return "The system refused to send to " + to
               + ": a firewall rule or a route on this computer forbids it, or it is a broadcast "
                 "address (one for a whole network), which the chat does not send to. Check the "
                 "address.";
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
        return "This computer has no way to reach " + to
               + ": it is on no network this computer is connected to, or the route to it is "
                 "closed. Check the address, and that both computers are on the same network, "
                 "or connect through a VPN when the peer is elsewhere.";
    case WSAEADDRNOTAVAIL:
        // ResolveRemoteAddress raises this number when the text names a zone that does not exist,
        // as "fe80::1%eth9" does on a computer without eth9. The "%" tells that case from the next
        // one.
        if (failure.System.source == WSASystemError::Source::None
            && failure.Host.find('%') != std::string::npos)
            return "The interface named after \"%\" in " + to
                   + " is not on this computer (any more): it may have been unplugged or "
                     "renamed. Type the peer's address with an interface that \"ip link\" "
                     "lists, as in fe80::1%eth0.";
        if (failure.System.source == WSASystemError::Source::None)
            return to + " cannot be sent to: it is not the address of one computer.";
        return to
               + " cannot be sent to from this computer: it is not an address this "
                 "computer can reach. "
               + systemSaid(failure);
    case WSAEAFNOSUPPORT:
        // TransmitStream and SendDatagram raise this when there is no IPv6 socket.
        // ReportIPv6Unavailable has by then written the cause to standard error, which is what the
        // text points to.
        if (failure.System.source == WSASystemError::Source::None)
            return to + " is an IPv6 address, and IPv6 is not available on this computer (its "
                        "standard error output says why). Type the peer's IPv4 address instead.";
        return to + " cannot be sent to from this computer. " + systemSaid(failure);
    case WSAEDESTADDRREQ:
        if (failure.System.source == WSASystemError::Source::None)
            return to + " is a link-local IPv6 address, which leads somewhere only together with "
                        "the interface of its link: add \"%\" and the interface's name, as in "
                        "fe80::1%eth0.";
        return to + " cannot be sent to from this computer. " + systemSaid(failure);
    case WSAEINVAL:
        return to + " cannot be sent to from this computer. " + systemSaid(failure);
    // WaitUntilWritable sets this number once the deadline has passed. ErrorManager lets it
    // through as ignorable, and RaiseSendError then throws with it all the same.
    case WSAEWOULDBLOCK:
        return "The network did not take the message within a few seconds: the connection is "
               "busy or very slow. What did not leave stays in the message field; press Enter "
               "to try again.";
    case WSAENETDOWN:
        return "This computer's network is down. Check its connection, then press Enter "
               "again.";
    case WSAENOBUFS:
        return "The system is short of memory for the network just now. Press Enter again in a "
               "moment.";
    default:
        return "The message to " + to + " could not be sent. " + systemSaid(failure);
    }
}

// The order of the tests matters: faults visible in the typed text come first, because the
// resolver's answer to such a text would mislead.
std::string lookupReason(const TFailure& failure)
{
    const std::string name = quoted(failure.Host);
    if (failure.Host.empty())
        return "The peer's address field is empty. Type the peer's address (four numbers such "
               "as 192.168.1.20) or its name in the field at the top.";
    if (const auto part = DottedPartOutOfRange(failure.Host)) {
        return name + " looks like an IPv4 address but is not one: " + *part
               + " is above 255, the largest that each of the four numbers can be. Check the "
                 "address.";
    }
    // Has to precede the test for Number 0: ResolveRemoteAddress starts no lookup for a text that
    // does not fit its buffer, so the number stays 0 and the text below would blame a renewed
    // connection. A text of 127 characters passes, one of 128 is reported.
    if (failure.Host.size() > kLongestHostText) {
        return "The name is " + IntToStr(static_cast<std::int64_t>(failure.Host.size()))
               + " characters long; a name lookup takes at most "
               + IntToStr(static_cast<std::int64_t>(kLongestHostText))
               + ". Check the peer's address field.";
    }
    if (failure.Step == TFailedStep::LookupStart)
        return "The lookup of " + name + " could not be started. " + systemSaid(failure)
               + " Press Enter again in a moment.";
    // Each lookup begins with a fresh TFailure whose number is 0. When SetLocalPort replaces the
    // socket during the wait, LookupHost returns before any completion fills it in.
    if (failure.Number == 0)
        return "The lookup of " + name
               + " was cut short: the chat's connection was renewed meanwhile. Press Enter "
                 "again.";
    WSALookupAnswer answer = WSALookupAnswerOf(failure.System);
    // A stand-in resolver leaves only the number.
    if (failure.System.source == WSASystemError::Source::None) {
        // A number other than these three leaves the answer as WSALookupAnswerOf gave it.
        if (failure.Number == WSAHOST_NOT_FOUND)
            answer = WSALookupAnswer::NoSuchName;
        else if (failure.Number == WSATRY_AGAIN)
            answer = WSALookupAnswer::NoAnswer;
        else if (failure.Number == WSANO_DATA)
            answer = WSALookupAnswer::NoAddress;
    }
    switch (answer) {
    case WSALookupAnswer::NoSuchName:
        return "The name service knows no computer named " + name
               + ". Check the spelling, or type the peer's address as four numbers (such as "
                 "192.168.1.20).";
    case WSALookupAnswer::NoAnswer:
        return "No name service answered for " + name
               + ": is the network up? Check this computer's connection, or type the peer's "
                 "address as four numbers instead.";
    // ResolveRemoteAddress skips link-local addresses found by the IPv6 lookup, since they come
    // without a zone; hence the wording in brackets.
    case WSALookupAnswer::NoAddress:
        return "The name " + name
               + " is known but has no address to send to (no IPv4 address, and no IPv6 one "
                 "that is not link-local). Type the peer's address instead.";
    case WSALookupAnswer::Failed:
        return "The name service failed to look up " + name + ". " + systemSaid(failure);
    // Leaves the switch for the general sentence after it.
    case WSALookupAnswer::Unknown:
        break;
    }
    return "The lookup of " + name + " failed. " + systemSaid(failure);
}

} // namespace

std::string FailureReason(const TFailure& failure)
{
    switch (failure.Step) {
    case TFailedStep::Startup:
        return "The chat could not start its network connection. " + systemSaid(failure);
    case TFailedStep::Bind:
        return bindReason(failure);
    case TFailedStep::Send:
        return sendReason(failure);
    // Both steps share one function, which tells them apart by Step once the text itself has been
    // checked.
    case TFailedStep::LookupStart:
    case TFailedStep::Lookup:
        return lookupReason(failure);
    case TFailedStep::EmptyStream:
        return "There is nothing to send: the message field is empty. Type a message first.";
    case TFailedStep::NullAddress:
        if (failure.Host.empty())
            return "The peer's address field is empty. Type the peer's address in the field at "
                   "the top.";
        // The failure carries only the typed text, so it is parsed again to learn which kind of
        // null address it was, "::" for example.
        if (ParseIPv6Peer(failure.Host).Kind == PeerTextKind::IPv6)
            return quoted(failure.Host)
                   + " is the unspecified IPv6 address, which is no computer's address. Type the "
                     "peer's address in the field at the top.";
        // inet_addr also accepts shorter forms, so "0" arrives here as a null address; the text
        // then explains what it stands for.
        if (failure.Host != "0.0.0.0")
            return quoted(failure.Host)
                   + " stands for 0.0.0.0, which is no computer's address. Type the peer's "
                     "address in the field at the top.";
        return "0.0.0.0 is no computer's address. Type the peer's address in the field at the "
               "top.";
    case TFailedStep::SendInProgress:
        return "The message before this one is still on its way. Press Enter again once it has "
               "left.";
    }
    // Reached only by a step outside the cases above, and keeps the promise that the reason is
    // never empty.
    return systemSaid(failure);
}

// Splits at the dots, checks the shape of the whole text, and only then compares values. A sign,
// space or letter anywhere means the text is not a dotted address.
std::optional<std::string> DottedPartOutOfRange(const std::string& text)
{
    // Starts with one empty part, so digits before the first dot have a place to go. Each dot
    // opens another, which makes "1..2" three parts with an empty one in the middle.
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '.')
            parts.emplace_back();
        else if (c >= '0' && c <= '9')
            parts.back() += c;
        else
            return std::nullopt;
    }
    if (parts.size() != 4)
        return std::nullopt;
    // Runs over all parts before any value is compared: "300..1.1" is not a dotted address and
    // must yield nothing, and the size() - 1 below would wrap around on an empty part.
    for (const std::string& part : parts) {
        if (part.empty())
            return std::nullopt;
    }
    for (const std::string& part : parts) {
        // Skips leading zeros but keeps at least one digit. For "000" the search finds nothing and
        // the minimum gives index 2, leaving "0"; for "0300" it gives 1, leaving "300", and the
        // part is returned as typed, "0300".
        const std::size_t first = std::min(part.find_first_not_of('0'), part.size() - 1);
        // More than three digits after leading zeros is above 255, and never overflows.
        if (part.size() - first > 3 || std::stoi(part.substr(first)) > 255)
            return part;
    }
    return std::nullopt;
}

} // namespace NMUDP
