#pragma once

// The UDP endpoint component: one IPv4 datagram socket bound to LocalPort and, beside it, one
// IPv6-only socket on the same port when the computer has IPv6; a hidden window that the sockets
// layer notifies of received datagrams and finished host-name lookups; and the operations to send
// a stream's content as one datagram and to take received datagrams in.

#include "platform/messages/Messages.h"
#include "platform/vcl/components/Exception.h"
#include "platform/vcl/components/TComponent.h"
#include "platform/vcl/components/TNotifyEvent.h"
#include "platform/winsock/Winsock.h"
#include "udp/ErrorReasons.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

class TStream;

// The message through which the sockets layer reports both read readiness and lookup completion.
constexpr UINT WM_UDP_NOTIFY = WM_USER + 101;

namespace NMUDP {
constexpr std::size_t ReceiveBufferSize = 2048;
constexpr std::size_t SendBufferSize = 2048;
constexpr std::size_t HostEntBufferSize = 1024;
// Host texts of up to 127 bytes and their terminating zero.
constexpr std::size_t HostTextBufferSize = 128;
constexpr WORD WinsockVersion = Winsock::WSAMAKEWORD(1, 1);
// The error number that every socket failure check lets pass: an operation that would block.
constexpr WORD IgnoredError = Winsock::WSAEWOULDBLOCK;
// How long one datagram may wait for room on a busy link before its send is refused.
constexpr std::chrono::seconds SendWaitLimit{5};
} // namespace NMUDP

// The endpoint's failures.
class UDPSockError : public Exception {
public:
    using Exception::Exception;
};

using TOnStatus = std::function<void(TComponent* Sender, const std::string& status)>;
using TOnReceive =
    std::function<void(TComponent* Sender, int NumberBytes, const std::string& FromIP, int Port)>;
using THandlerEvent = std::function<void(bool& handled)>;
using TBuffInvalid = std::function<void(bool& handled, std::span<char> Buff, int& length)>;
using TStreamInvalid = std::function<void(bool& handled, TStream* Stream)>;

class TNMUDP : public TComponent {
public:
    explicit TNMUDP(TComponent* owner);
    ~TNMUDP() override;

    DECLARE_CLASS_NAME(TNMUDP)

    void Loaded() override;
    const TPublishedTable& Published() const override;

    // Sends the stream's whole content, from its first byte, as one datagram to
    // RemoteHost:RemotePort. RemoteHost is first read as an IPv6 address (brackets, a port after
    // them, a zone after "%"), sent from the IPv6 socket; an IPv4-mapped one goes over IPv4. Else
    // a dotted IPv4 address, else a name: looked up for IPv4 and, only when that found no such
    // name or no IPv4 address for it, for IPv6 (its first address that is not link-local). A zone
    // that names no interface raises WSAEADDRNOTAVAIL's error, an IPv6 peer without an IPv6
    // socket WSAEAFNOSUPPORT's, a link-local one without a zone WSAEDESTADDRREQ's. The caller
    // keeps the stream. Waits, dispatching messages, for a host
    // name's lookup and, at most SendWaitLimit, for room on a busy link. Raises UDPSockError when
    // the datagram does not leave (the sockets layer's refusals as "Unknown Error No. N"; a send
    // inside the wait of another as "Send in progress"), and EAbort when the application is told
    // to end or the component is destroyed during a wait: nothing is sent then, and a destroyed
    // component is not touched again. Every exception of its own carries the failure's reason
    // (ErrorReasons.h). OnDataSend fires only for a datagram that left.
    void TransmitStream(TStream& stream);

    // Copies the last received datagram into Buff, never more than Buff holds; length is the
    // result of the last receive (the datagram's length, or -1 when it failed).
    void FetchReceivedData(std::span<char> Buff, int& length) const;

    // Published properties.
    const std::string& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(const std::string& value) { FRemoteHost = value; }
    int RemotePort() const { return FRemotePort; }
    void SetRemotePort(int value) { FRemotePort = value; }
    int LocalPort() const { return FLocalPort; }
    // Replaces the socket with a new one and binds it to the low 16 bits of value. A lookup
    // being waited for ends as failed; a datagram waiting for room is tried on the new socket.
    void SetLocalPort(int value);
    int ReportLevel() const { return FReportLevel; }
    void SetReportLevel(int value) { FReportLevel = value; }

    TOnReceive OnDataReceived() const { return FOnDataReceived; }
    void SetOnDataReceived(TOnReceive handler) { FOnDataReceived = std::move(handler); }
    void SetOnDataSend(TNotifyEvent handler) { FOnDataSend = std::move(handler); }
    void SetOnStatus(TOnStatus handler) { FOnStatus = std::move(handler); }
    void SetOnInvalidHost(THandlerEvent handler) { FOnInvalidHost = std::move(handler); }
    void SetOnStreamInvalid(TStreamInvalid handler) { FOnStreamInvalid = std::move(handler); }
    void SetOnBufferInvalid(TBuffInvalid handler) { FOnBufferInvalid = std::move(handler); }

    // Read-only views for diagnostics and tests.
    const std::string& Status() const { return FStatus; }
    int LastError() const { return FLastError; }
    // What the system said beside LastError.
    Winsock::WSASystemError LastSystemError() const { return FLastSystemError; }
    Winsock::SOCKET Socket() const { return FSocket; }
    // The IPv6 socket, or 0 when the computer has no IPv6.
    Winsock::SOCKET Socket6() const { return FSocket6; }
    HWND NotifyWindow() const { return FNotifyWindow; }
    bool LookupDone() const { return FLookupDone; }
    bool LookupOK() const { return FLookupOK; }
    int ReceivedLength() const { return FReceivedLength; }

    // The notification window's message method.
    void HandleNotification(TMessage& msg);
    void ReportStatus(std::uint8_t level, const std::string& status);
    // Raises UDPSockError for the last error unless ignore lets it pass; the exception's reason
    // tells what step failed in the user's terms.
    void ErrorManager(WORD ignore, std::string& text,
                      NMUDP::TFailedStep step = NMUDP::TFailedStep::Startup);
    void LookUpErrorMessage(WORD number, std::string& text);

private:
    // What a wait inside a send learns while it dispatches messages. It lives in the waiting call;
    // the component points to it while the wait runs, so the wait can tell that the component is
    // gone without touching it.
    struct TSendWait {
        bool componentGone = false;
        bool socketReplaced = false;
    };
    enum class TWaitEnd { Ready, TimedOut, SocketReplaced };
    using TDeadline = std::chrono::steady_clock::time_point;

    // Dispatches messages until flag (a field of this component) is set, the deadline passes or
    // the socket is replaced. Raises EAbort when the application is to end or the component is
    // destroyed meanwhile.
    TWaitEnd Await(const bool& flag, TDeadline deadline);
    // Sends one datagram to FRemoteAddr, waiting for room until SendWaitLimit has passed; raises
    // UDPSockError when it does not leave.
    void SendDatagram(const char* data, int count);
    // Waits for write readiness; false when the deadline passed (WSAEWOULDBLOCK then) or write
    // notifications could not be asked for.
    bool WaitUntilWritable(Winsock::SOCKET s, TDeadline deadline);
    // Raises the last error of the sockets layer as UDPSockError, even a number that the ignore
    // test lets pass.
    [[noreturn]] void RaiseSendError();
    void ResolveRemoteAddress();
    // An IPv6 peer read from RemoteHost or found by a lookup.
    void UseIPv6Peer(const PeerAddress& peer, bool portGiven);
    // One datagram from s, one of the component's sockets.
    void ReceiveDatagram(Winsock::SOCKET s);
    // Opens FSocket6, IPv6 only; on failure FSocket6 is 0 and the reason said once.
    void CreateSocket6();
    // Says once on standard error why peers are reached over IPv4 alone; never raises.
    void ReportIPv6Unavailable(const char* step);
    [[noreturn]] void RaiseError(int error);
    // Starts the sockets layer and creates a datagram socket into FSocket; a failure goes to
    // ErrorManager, and a raise inside leaves no start-up outstanding.
    void StartupAndCreateSocket(bool setDontLinger);
    // One lookup of the host text, for IPv4 or IPv6 addresses; false when it failed or could not
    // be started, with what the system said in FLookupFailure.
    bool LookupHost(const char* hostText, bool ipv6);
    // The failure of step as the last error of the sockets layer left it.
    NMUDP::TFailure LastFailure(NMUDP::TFailedStep step) const;
    [[noreturn]] void RaiseLookupFailed() const;
    // Asks handler (a copy of the event, which it may assign) once per call after a failure;
    // true means try once more.
    template <class Handler, class... Args>
    bool AskRepair(bool& asked, Handler handler, Args&&... args);

    char FReceiveBuffer[NMUDP::ReceiveBufferSize] = {};
    int FReceivedLength = 0;
    std::string FRemoteHost;
    int FRemotePort = 0;
    int FLocalPort = 0;
    Winsock::sockaddr_in FRemoteAddr = {};
    // The peer when it is an IPv6 one (FRemoteIPv6), with the port given in brackets' form.
    Winsock::sockaddr_in6 FRemoteAddr6 = {};
    bool FRemoteIPv6 = false;
    bool FRemotePortGiven = false;
    Winsock::sockaddr_in FLocalAddr = {};
    HWND FNotifyWindow = 0;
    bool FLookupDone = false;
    std::unique_ptr<char[]> FHostEntBuffer;
    bool FLookupOK = false;
    Winsock::WSADATA FWSAData = {};
    TOnStatus FOnStatus;
    int FReportLevel = 0;
    std::string FStatus;
    bool FReady = false;
    int FLastError = 0;
    Winsock::WSASystemError FLastSystemError;
    TOnReceive FOnDataReceived;
    TNotifyEvent FOnDataSend;
    THandlerEvent FOnInvalidHost;
    TStreamInvalid FOnStreamInvalid;
    TBuffInvalid FOnBufferInvalid;
    Winsock::SOCKET FSocket = 0;
    Winsock::SOCKET FSocket6 = 0;
    bool FIPv6Reported = false;
    // The wait of the send in progress, if any; a second send meanwhile would share the host-entry
    // block and the flags.
    TSendWait* FWait = nullptr;
    // Write readiness has been notified since the flag was last cleared.
    bool FWritable = false;
    // Why the last lookup found no address: its completion's number and what the system said.
    NMUDP::TFailure FLookupFailure;
};
