#include "udp/NMUDP.h"

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/TApplication.h"
#include "platform/vcl/TStream.h"
#include "platform/winsock/PortHolders.h"

#include <algorithm>
#include <cstring>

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
    } catch (...) {
        (void)WSACleanup(); // balances the start-up above; its own failure adds nothing
        throw;
    }
}

void TNMUDP::SetLocalPort(int value)
{
    // What a send waits for would never come for the old socket.
    if (FWait)
        FWait->socketReplaced = true;
    if (FSocket != 0)
        (void)closesocket(FSocket); // the old socket is gone either way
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
}

void TNMUDP::HandleNotification(TMessage& msg)
{
    if (msg.Msg != WM_UDP_NOTIFY) {
        msg.Result = DefWindowProc(FNotifyWindow, msg.Msg, msg.WParam, msg.LParam);
        return;
    }
    if (!FReady)
        return;
    if (msg.LParamLo() == FD_READ) {
        ReceiveDatagram();
        return;
    }
    // Write readiness names the socket; a lookup completion names its task.
    if (msg.LParamLo() == FD_WRITE && msg.WParam == FSocket) {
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
    if (FRemoteAddr.sin_addr.s_addr == 0) {
        throw UDPSockError(SNullRemoteAddress,
                           NMUDP::FailureReason(TFailure(TFailedStep::NullAddress, FRemoteHost)));
    }

    ReportStatus(2, "Sending Data");
    FRemoteAddr.sin_family = AF_INET;
    FRemoteAddr.sin_port = htons(static_cast<u_short>(FRemotePort & 0xFFFF));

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
    while (sendto(FSocket, data, count, 0, asSockaddr(&FRemoteAddr), sizeof FRemoteAddr)
           == SOCKET_ERROR) {
        if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitUntilWritable(deadline))
            RaiseSendError();
    }
}

bool TNMUDP::WaitUntilWritable(TDeadline deadline)
{
    FWritable = false;
    // Write readiness is asked for only while a datagram waits; reads go on meanwhile.
    if (WSAAsyncSelect(FSocket, FNotifyWindow, WM_UDP_NOTIFY, FD_READ | FD_WRITE) == SOCKET_ERROR)
        return false;
    const TWaitEnd end = Await(FWritable, deadline);
    // Back to what Loaded asked for. Should that fail, write notifications only set a flag.
    (void)WSAAsyncSelect(FSocket, FNotifyWindow, WM_UDP_NOTIFY, FD_READ);
    if (end == TWaitEnd::TimedOut) {
        WSASetLastError(WSAEWOULDBLOCK);
        return false;
    }
    // Ready, or a new socket to try.
    return true;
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
    char hostText[NMUDP::HostTextBufferSize];
    // A text that does not fit is never copied; it counts as a name that failed to resolve.
    const bool fits = FRemoteHost.size() < sizeof hostText;
    if (fits) {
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
        if (fits && LookupHost(hostText)) {
            const auto* entry = reinterpret_cast<const hostent*>(FHostEntBuffer.get());
            std::memcpy(&FRemoteAddr.sin_addr.s_addr, entry->h_addr_list[0], 4);
            return;
        }
        if (!AskRepair(asked, FOnInvalidHost))
            RaiseLookupFailed();
    }
}

void TNMUDP::RaiseLookupFailed() const
{
    throw UDPSockError(SHostLookupCanceled, NMUDP::FailureReason(FLookupFailure));
}

bool TNMUDP::LookupHost(const char* hostText)
{
    if (!Application)
        throw Exception("Cannot wait for a host-name lookup without an application object");
    FLookupDone = false;
    const HANDLE task = WSAAsyncGetHostByName(FNotifyWindow, WM_UDP_NOTIFY, hostText,
                                              FHostEntBuffer.get(), NMUDP::HostEntBufferSize);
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

void TNMUDP::ReceiveDatagram()
{
    sockaddr_in from = {};
    int fromLength = sizeof from;
    FReceivedLength = recvfrom(FSocket, FReceiveBuffer, NMUDP::ReceiveBufferSize, 0,
                               asSockaddr(&from), &fromLength);
    const TOnReceive handler = FOnDataReceived;
    if (!handler)
        return;
    const auto* a = reinterpret_cast<const unsigned char*>(&from.sin_addr.s_addr);
    const std::string fromIP = Format("%d.%d.%d.%d", {std::int64_t(a[0]), std::int64_t(a[1]),
                                                      std::int64_t(a[2]), std::int64_t(a[3])});
    handler(this, FReceivedLength, fromIP, ntohs(from.sin_port));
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
