#pragma once

// The reason under an error box: what a failure of the endpoint means in the user's terms and
// what to do about it, made in one place from what the system reported at the time (the sockets
// layer's number and, beside it, the system's own error), never from a guess.

#include "platform/winsock/PortHolders.h"
#include "platform/winsock/Winsock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace NMUDP {

// What the endpoint was doing when it failed.
enum class TFailedStep {
    Startup,        // starting the sockets layer, making the socket
    Bind,           // taking the local port
    Send,           // sending a datagram
    LookupStart,    // starting a host-name lookup
    Lookup,         // a host-name lookup that found no address
    EmptyStream,    // nothing to send
    NullAddress,    // the peer's address is 0.0.0.0
    SendInProgress, // a send inside the wait of another
};

struct TFailure {
    explicit TFailure(TFailedStep step = TFailedStep::Startup, std::string host = {})
        : Step(step)
        , Host(std::move(host))
    {
    }

    TFailedStep Step;
    int Number = 0;                              // the sockets layer's number, 0 for none
    Winsock::WSASystemError System;              // what the system itself said
    std::string Host;                            // the peer's address as the user typed it
    int Port = 0;                                // the local port (Bind), or the peer's
    std::vector<Winsock::UdpPortHolder> Holders; // who holds the port (Bind, WSAEADDRINUSE)
};

// One or two sentences: what happened and what to do. Never empty.
std::string FailureReason(const TFailure& failure);

// For a text of four dotted decimal numbers, the first that is above 255, as written; nothing for
// any other text.
std::optional<std::string> DottedPartOutOfRange(const std::string& text);

} // namespace NMUDP
