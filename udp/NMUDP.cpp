#include "udp/NMUDP.h"

#include "platform/vcl/components/SysUtils.h"
#include "platform/vcl/application/TApplication.h"
#include "platform/vcl/components/TStream.h"
#include "platform/winsock/PortHolders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <utility>

using namespace Winsock;
using NMUDP::TFailedStep;
using NMUDP::TFailure;

namespace {

const char* const SInvalidStream = "Invalid stream";
const char* const SStreamTooLarge = "Stream too large";
const char* const SNullRemoteAddress = "Null Remote Address";
const char* const SHostLookupCanceled = "Host Lookup Canceled";
const char* const SSendInProgress = "Send in progress";

sockaddr* asSockaddr(sockaddr_in* address) { return reinterpret_cast<sockaddr*>(address); }
sockaddr* asSockaddr(sockaddr_in6* address) { return reinterpret_cast<sockaddr*>(address); }

} // namespace

TNMUDP::TNMUDP(TComponent* owner)
    : TComponent(owner)
{
    FReady = false;
    FHostEntBuffer = std::make_unique<char[]>(NMUDP::HostEntBufferSize);
    FNotifyWindow = AllocateHWnd([this](TMessage& msg) { HandleNotification(msg); });
    if (!FNotifyWindow)
        throw Exception("Cannot create the notification window without an application object");
    try {
        FReportLevel = 1;
        ReportStatus(8, "Initializing Winsock");
        StartupAndCreateSocket(true);
    } catch (...) {
        // A half-built component releases what it holds; the sockets layer was already left
        // balanced by StartupAndCreateSocket.
        DeallocateHWnd(FNotifyWindow);
        throw;
    }
    FReady = true;
}

TNMUDP::~TNMUDP()
{
    // A send waiting inside a message handler that destroys us must leave without touching us.
    if (FWait)
        FWait->componentGone = true;
    FHostEntBuffer.reset();
    DeallocateHWnd(FNotifyWindow);
    // The clean-up that balances the last start-up releases the socket too. Without a start-up
    // outstanding (one that failed and was let pass) the layer refuses it, which is harmless here.
    (void)WSACleanup();
}

void TNMUDP::StartupAndCreateSocket(bool setDontLinger)
{
    std::string ignored;
    if (WSAStartup(NMUDP::WinsockVersion, &FWSAData) != 0) {
        ErrorManager(NMUDP::IgnoredError, ignored);
        return;
    }
    try {
        FSocket = socket(AF_INET, SOCK_DGRAM, 0);
        if (FSocket == INVALID_SOCKET)
            ErrorManager(NMUDP::IgnoredError, ignored);
        if (setDontLinger) {
            const char on[4] = {'T', 'R', 'U', 'E'};
            // Lingering means nothing for a datagram socket; a refusal changes nothing.
            (void)setsockopt(FSocket, SOL_SOCKET, SO_DONTLINGER, on, sizeof on);
        }
        CreateSocket6();
    } catch (...) {
        (void)WSACleanup(); // balances the start-up above; its own failure adds nothing
        throw;
    }
}

void TNMUDP::CreateSocket6()
{
    FSocket6 = socket(AF_INET6, SOCK_DGRAM, 0);
    if (FSocket6 == INVALID_SOCKET) {
        FSocket6 = 0;
        ReportIPv6Unavailable("socket");
        return;
    }
    // IPv4 stays with the IPv4 socket, as it always has.
    const int on = 1;
    if (setsockopt(FSocket6, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on),
                   sizeof on)
        == SOCKET_ERROR) {
        ReportIPv6Unavailable("IPV6_V6ONLY");
        (void)closesocket(FSocket6); // unusable either way
        FSocket6 = 0;
    }
}

void TNMUDP::ReportIPv6Unavailable(const char* step)
{
    if (std::exchange(FIPv6Reported, true))
        return;
    std::cerr << "IPv6 peers are unavailable (" << step << ": error " << WSAGetLastError()
              << "); peers are reached over IPv4 alone." << std::endl;
}

void TNMUDP::SetLocalPort(int value)
{
    // What a send waits for would never come for the old socket.
    if (FWait)
        FWait->socketReplaced = true;
    if (FSocket != 0)
        (void)closesocket(FSocket); // the old socket is gone either way
    if (FSocket6 != 0)
        (void)closesocket(FSocket6); // as above
    FSocket6 = 0;
    (void)WSACleanup();             // balanced by the start-up that follows
    StartupAndCreateSocket(false);
    FLocalPort = value;
    Loaded();
}

void TNMUDP::Loaded()
{
    TComponent::Loaded();
    if (InState(csDesigning))
        return;
    FLocalAddr.sin_addr.s_addr = inet_addr("0.0.0.0");
    FLocalAddr.sin_family = AF_INET;
    FLocalAddr.sin_port = htons(static_cast<u_short>(FLocalPort & 0xFFFF));
    FLookupDone = false;

    // The form loader calls Loaded again once the whole layout is read; a socket that the
    // LocalPort setter has bound already keeps its binding.
    sockaddr_in bound = {};
    int boundLength = sizeof bound;
    const bool alreadyBound =
        getsockname(FSocket, asSockaddr(&bound), &boundLength) == 0 && bound.sin_port != 0;
    if (!alreadyBound
        && bind(FSocket, asSockaddr(&FLocalAddr), sizeof FLocalAddr) == SOCKET_ERROR) {
        // A port held elsewhere would leave a window that never receives anything: say so.
        std::string ignored;
        ErrorManager(NMUDP::IgnoredError, ignored, TFailedStep::Bind);
    }
    // A refusal leaves the socket without notifications; the bind above is what users trip on.
    (void)WSAAsyncSelect(FSocket, FNotifyWindow, WM_UDP_NOTIFY, FD_READ);

    // The IPv6 socket on the same port. Its failures never end the program: IPv4 goes on.
    if (FSocket6 == 0)
        return;
    sockaddr_in6 local6 = {};
    local6.sin6_family = AF_INET6;
    local6.sin6_port = FLocalAddr.sin_port;
    sockaddr_in6 bound6 = {};
    int bound6Length = sizeof bound6;
    const bool alreadyBound6 =
        getsockname(FSocket6, asSockaddr(&bound6), &bound6Length) == 0 && bound6.sin6_port != 0;
    if (!alreadyBound6 && bind(FSocket6, asSockaddr(&local6), sizeof local6) == SOCKET_ERROR)
        ReportIPv6Unavailable("bind");
    if (WSAAsyncSelect(FSocket6, FNotifyWindow, WM_UDP_NOTIFY, FD_READ) == SOCKET_ERROR)
        ReportIPv6Unavailable("WSAAsyncSelect");
}

void TNMUDP::HandleNotification(TMessage& msg)
{
    if (msg.Msg != WM_UDP_NOTIFY) {
        msg.Result = DefWindowProc(FNotifyWindow, msg.Msg, msg.WParam, msg.LParam);
        return;
    }
    if (!FReady)
        return;
    // A socket's events name the socket, a lookup's completion its task, which is never a
    // socket's number: one socket's events never read the other or end a lookup.
    if (msg.WParam == FSocket || (FSocket6 != 0 && msg.WParam == FSocket6)) {
        if (msg.LParamLo() == FD_READ)
            ReceiveDatagram(static_cast<SOCKET>(msg.WParam));
        else if (msg.LParamLo() == FD_WRITE)
            FWritable = true;
        return;
    }
    FLookupDone = true;
    FLookupOK = msg.LParamHi() == 0;
    // The sockets layer leaves the lookup's own error as the last one for this message.
    FLookupFailure.Number = msg.LParamHi();
    FLookupFailure.System = WSAGetLastSystemError();
}

void TNMUDP::ReportStatus(std::uint8_t level, const std::string& status)
{
    if (static_cast<int>(level) > FReportLevel)
        return;
    FStatus = status;
    // Handlers get a copy of the text, and are called through a copy of the event: a handler may
    // report again or assign the event it runs in.
    if (const TOnStatus handler = FOnStatus)
        handler(this, std::string(FStatus));
}

void TNMUDP::ErrorManager(WORD ignore, std::string& text, TFailedStep step)
{
    ReportStatus(16, "Checking Error In Error Manager");
    FLastError = WSAGetLastError();
    FLastSystemError = WSAGetLastSystemError();
    const auto error = static_cast<std::uint32_t>(FLastError);
    // A bit containment, not an equality: with ignore 10035 (0x2733) the numbers 10039, 10043 and
    // 10047 pass as well. Callers that must not let those pass check again (RaiseSendError).
    if ((ignore & error) == ignore) {
        text.clear();
        return;
    }
    if (error > 0xFFFF)
        throw ERangeError(ResourceStrings::SRangeError);
    std::string message;
    LookUpErrorMessage(static_cast<WORD>(error), message);
    throw UDPSockError(message, NMUDP::FailureReason(LastFailure(step)));
}

TFailure TNMUDP::LastFailure(TFailedStep step) const
{
    TFailure failure(step, FRemoteHost);
    failure.Number = FLastError;
    failure.System = FLastSystemError;
    failure.Port = FRemotePort & 0xFFFF;
    if (step == TFailedStep::Bind) {
        failure.Port = FLocalPort & 0xFFFF;
        if (FLastError == WSAEADDRINUSE)
            failure.Holders = UdpPortHolders(static_cast<std::uint16_t>(failure.Port));
    }
    return failure;
}

void TNMUDP::LookUpErrorMessage(WORD number, std::string& text)
{
    if (number != 0 && text.empty())
        text = "Unknown Error No. " + IntToStr(number);
    ReportStatus(8, "Looking Up Error Message" + text);
}

template <class Handler, class... Args>
bool TNMUDP::AskRepair(bool& asked, Handler handler, Args&&... args)
{
    if (asked || !handler)
        return false;
    asked = true;
    bool handled = false;
    handler(handled, std::forward<Args>(args)...);
    return handled;
}

void TNMUDP::TransmitStream(TStream& stream)
{
    // A send that waits owns the host-entry block and the flags.
    if (FWait)
        throw UDPSockError(SSendInProgress,
                           NMUDP::FailureReason(TFailure(TFailedStep::SendInProgress)));

    bool asked = false;
    while (stream.Size() == 0) {
        if (!AskRepair(asked, FOnStreamInvalid, &stream))
            throw Exception(SInvalidStream,
                            NMUDP::FailureReason(TFailure(TFailedStep::EmptyStream)));
    }
    if (stream.Size() > static_cast<std::int64_t>(NMUDP::SendBufferSize))
        throw Exception(SStreamTooLarge);

    ResolveRemoteAddress();
    if (FRemoteIPv6) {
        if (PeerOf(asSockaddr(&FRemoteAddr6), sizeof FRemoteAddr6)->IsUnspecified())
            throw UDPSockError(SNullRemoteAddress,
                               NMUDP::FailureReason(TFailure(TFailedStep::NullAddress, FRemoteHost)));
        if (FSocket6 == 0)
            RaiseError(WSAEAFNOSUPPORT);
    } else if (FRemoteAddr.sin_addr.s_addr == 0) {
        throw UDPSockError(SNullRemoteAddress,
                           NMUDP::FailureReason(TFailure(TFailedStep::NullAddress, FRemoteHost)));
    }

    ReportStatus(2, "Sending Data");
    FRemoteAddr.sin_family = AF_INET;
    FRemoteAddr.sin_port = htons(static_cast<u_short>(FRemotePort & 0xFFFF));
    if (!FRemotePortGiven)
        FRemoteAddr6.sin6_port = FRemoteAddr.sin_port;

    stream.SetPosition(0);
    // Read again: a status handler may have changed the stream.
    const std::int64_t size = stream.Size();
    if (size > static_cast<std::int64_t>(NMUDP::SendBufferSize))
        throw Exception(SStreamTooLarge);
    const auto count = static_cast<std::int32_t>(size);
    char sendBuffer[NMUDP::SendBufferSize];
    stream.ReadBuffer(sendBuffer, count);
    SendDatagram(sendBuffer, count);
    if (const TNotifyEvent handler = FOnDataSend)
        handler(this);
}

void TNMUDP::SendDatagram(const char* data, int count)
{
    const TDeadline deadline = TDeadline::clock::now() + NMUDP::SendWaitLimit;
    // Read again on every try: a wait may have replaced the sockets.
    const auto sent = [&] {
        if (FRemoteIPv6) {
            if (FSocket6 == 0)
                RaiseError(WSAEAFNOSUPPORT);
            return sendto(FSocket6, data, count, 0, asSockaddr(&FRemoteAddr6), sizeof FRemoteAddr6);
        }
        return sendto(FSocket, data, count, 0, asSockaddr(&FRemoteAddr), sizeof FRemoteAddr);
    };
    while (sent() == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEWOULDBLOCK
            || !WaitUntilWritable(FRemoteIPv6 ? FSocket6 : FSocket, deadline))
            RaiseSendError();
    }
}

bool TNMUDP::WaitUntilWritable(SOCKET s, TDeadline deadline)
{
    FWritable = false;
    // Write readiness is asked for only while a datagram waits; reads go on meanwhile.
    if (WSAAsyncSelect(s, FNotifyWindow, WM_UDP_NOTIFY, FD_READ | FD_WRITE) == SOCKET_ERROR)
        return false;
    const TWaitEnd end = Await(FWritable, deadline);
    // Back to what Loaded asked for. Should that fail, write notifications only set a flag. A
    // socket replaced meanwhile is closed, and refuses.
    (void)WSAAsyncSelect(s, FNotifyWindow, WM_UDP_NOTIFY, FD_READ);
    if (end == TWaitEnd::TimedOut) {
        WSASetLastError(WSAEWOULDBLOCK);
        return false;
    }
    // Ready, or a new socket to try.
    return true;
}

void TNMUDP::RaiseError(int error)
{
    WSASetLastError(error);
    RaiseSendError();
}

void TNMUDP::RaiseSendError()
{
    std::string text;
    ErrorManager(NMUDP::IgnoredError, text, TFailedStep::Send);
    // The ignore test let the number pass (still no room after the wait, or a number that shares
    // its bits): the datagram has not left all the same.
    LookUpErrorMessage(static_cast<WORD>(FLastError), text);
    throw UDPSockError(text, NMUDP::FailureReason(LastFailure(TFailedStep::Send)));
}

TNMUDP::TWaitEnd TNMUDP::Await(const bool& flag, TDeadline deadline)
{
    if (!Application)
        throw Exception("Cannot wait for the network without an application object");
    TSendWait wait;
    FWait = &wait;
    TWaitEnd end = TWaitEnd::Ready;
    try {
        for (;;) {
            // Nothing may leave once the user has closed the window, even what is ready now.
            if (Application->Terminated())
                throw EAbort(ResourceStrings::SOperationAborted);
            if (wait.socketReplaced) {
                end = TWaitEnd::SocketReplaced;
                break;
            }
            if (flag)
                break;
            if (TDeadline::clock::now() >= deadline) {
                end = TWaitEnd::TimedOut;
                break;
            }
            // Blocks until a message arrives or the deadline passes, so the window stays
            // responsive without spending the processor.
            Application->HandleMessage(deadline);
            if (wait.componentGone)
                throw EAbort(ResourceStrings::SOperationAborted);
        }
    } catch (...) {
        if (!wait.componentGone)
            FWait = nullptr;
        throw;
    }
    FWait = nullptr;
    return end;
}

void TNMUDP::ResolveRemoteAddress()
{
    FRemoteIPv6 = false;
    FRemotePortGiven = false;
    char hostText[NMUDP::HostTextBufferSize];
    // A text that does not fit is never copied; it counts as a name that failed to resolve.
    const bool fits = FRemoteHost.size() < sizeof hostText;
    if (fits) {
        // An IPv6 address first: its text never reads as a dotted IPv4 address or as a name.
        const ParsedPeer parsed = ParseIPv6Peer(FRemoteHost);
        if (parsed.Kind == PeerTextKind::NoSuchZone)
            RaiseError(WSAEADDRNOTAVAIL);
        if (parsed.Kind == PeerTextKind::IPv6) {
            UseIPv6Peer(parsed.Address, parsed.PortGiven);
            return;
        }
        StrPCopy(hostText, FRemoteHost);
        FRemoteAddr.sin_addr.s_addr = inet_addr(hostText);
        if (FRemoteAddr.sin_addr.s_addr != INADDR_NONE)
            return;
    }
    // The text looked up is what the reason speaks of, whatever a handler does to RemoteHost.
    const std::string host = FRemoteHost;
    bool asked = false;
    for (;;) {
        FLookupFailure = TFailure(TFailedStep::Lookup, host);
        if (fits && LookupHost(hostText, false)) {
            const auto* entry = reinterpret_cast<const hostent*>(FHostEntBuffer.get());
            std::memcpy(&FRemoteAddr.sin_addr.s_addr, entry->h_addr_list[0], 4);
            return;
        }
        // The name's IPv6 address only when the lookup answered that it has no IPv4 one: a
        // lookup that timed out is not waited for twice.
        const bool noIPv4 = FLookupFailure.Number == WSAHOST_NOT_FOUND
                            || FLookupFailure.Number == WSANO_DATA;
        // The reason speaks of the IPv4 lookup's answer, the one every name gets.
        const TFailure ipv4Failure = FLookupFailure;
        if (fits && noIPv4 && LookupHost(hostText, true)) {
            const auto* entry = reinterpret_cast<const hostent*>(FHostEntBuffer.get());
            for (char** at = entry->h_addr_list; *at; ++at) {
                std::array<std::uint8_t, 16> bytes{};
                std::memcpy(bytes.data(), *at, bytes.size());
                // A lookup gives no zone, without which a link-local address leads nowhere.
                const PeerAddress found = PeerAddress::IPv6(bytes, 0, 0);
                if (!found.IsLinkLocal()) {
                    UseIPv6Peer(found, false);
                    return;
                }
            }
        }
        if (noIPv4)
            FLookupFailure = ipv4Failure;
        if (!AskRepair(asked, FOnInvalidHost))
            RaiseLookupFailed();
    }
}

void TNMUDP::UseIPv6Peer(const PeerAddress& peer, bool portGiven)
{
    if (peer.IsIPv4Mapped()) {
        FRemoteAddr.sin_addr.s_addr = peer.UnmappedIPv4().IPv4NetworkOrder();
        return;
    }
    (void)SocketAddressOf(peer, FRemoteAddr6); // the IPv6 record's length, known
    FRemoteIPv6 = true;
    FRemotePortGiven = portGiven;
}

void TNMUDP::RaiseLookupFailed() const
{
    throw UDPSockError(SHostLookupCanceled, NMUDP::FailureReason(FLookupFailure));
}

bool TNMUDP::LookupHost(const char* hostText, bool ipv6)
{
    if (!Application)
        throw Exception("Cannot wait for a host-name lookup without an application object");
    FLookupDone = false;
    const HANDLE task =
        ipv6 ? WSAAsyncGetHostByName6(FNotifyWindow, WM_UDP_NOTIFY, hostText, FHostEntBuffer.get(),
                                      NMUDP::HostEntBufferSize)
             : WSAAsyncGetHostByName(FNotifyWindow, WM_UDP_NOTIFY, hostText, FHostEntBuffer.get(),
                                     NMUDP::HostEntBufferSize);
    // A lookup that cannot be started would never complete.
    if (!task) {
        FLookupFailure.Step = TFailedStep::LookupStart;
        FLookupFailure.Number = WSAGetLastError();
        FLookupFailure.System = WSAGetLastSystemError();
        return false;
    }
    TWaitEnd end = TWaitEnd::Ready;
    try {
        end = Await(FLookupDone, TDeadline::max());
    } catch (...) {
        // Its completion must not reach the flags or the block of a later lookup. The task is
        // this call's own, so this holds even when the component is gone. Refused when the
        // sockets layer has cancelled it already, which is as good.
        (void)WSACancelAsyncRequest(task);
        throw;
    }
    if (end != TWaitEnd::Ready) {
        (void)WSACancelAsyncRequest(task); // as above
        return false;
    }
    if (!FLookupOK)
        return false;
    const auto* entry = reinterpret_cast<const hostent*>(FHostEntBuffer.get());
    return entry->h_addr_list && entry->h_addr_list[0];
}

void TNMUDP::ReceiveDatagram(SOCKET s)
{
    sockaddr_in6 from = {};
    int fromLength = sizeof from;
    FReceivedLength = recvfrom(s, FReceiveBuffer, NMUDP::ReceiveBufferSize, 0,
                               asSockaddr(&from), &fromLength);
    const TOnReceive handler = FOnDataReceived;
    if (!handler)
        return;
    // A failed receive names no sender: 0.0.0.0, port 0.
    const PeerAddress sender =
        PeerOf(asSockaddr(&from), fromLength).value_or(PeerAddress::IPv4(0, 0));
    handler(this, FReceivedLength, AddressText(sender), sender.Port);
}

void TNMUDP::FetchReceivedData(std::span<char> Buff, int& length) const
{
    if (FReceivedLength > 0) {
        const std::size_t count = std::min(static_cast<std::size_t>(FReceivedLength), Buff.size());
        std::memcpy(Buff.data(), FReceiveBuffer, count);
    }
    length = FReceivedLength;
}

const TPublishedTable& TNMUDP::Published() const
{
    static const TPublishedTable table{
        &TComponent::Published(),
        {
            {"RemoteHost",
             [](TComponent& c, const TPropertyValue& v) {
                 static_cast<TNMUDP&>(c).SetRemoteHost(v.AsString());
             }},
            {"RemotePort",
             [](TComponent& c, const TPropertyValue& v) {
                 static_cast<TNMUDP&>(c).SetRemotePort(v.AsInteger());
             }},
            {"LocalPort",
             [](TComponent& c, const TPropertyValue& v) {
                 static_cast<TNMUDP&>(c).SetLocalPort(v.AsInteger());
             }},
            {"ReportLevel",
             [](TComponent& c, const TPropertyValue& v) {
                 static_cast<TNMUDP&>(c).SetReportLevel(v.AsInteger());
             }},
        },
        {
            PublishedEvent("OnDataReceived", &TNMUDP::FOnDataReceived),
            PublishedEvent("OnDataSend", &TNMUDP::FOnDataSend),
            PublishedEvent("OnStatus", &TNMUDP::FOnStatus),
            PublishedEvent("OnInvalidHost", &TNMUDP::FOnInvalidHost),
            PublishedEvent("OnStreamInvalid", &TNMUDP::FOnStreamInvalid),
            PublishedEvent("OnBufferInvalid", &TNMUDP::FOnBufferInvalid),
        },
    };
    return table;
}
