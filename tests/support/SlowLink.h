#pragma once

// A slow link for tests of sending: a token-bucket queue on the loopback device of the test's own
// network namespace. Datagrams to 127.0.0.1 then wait in the queue and keep their room in the
// sender's buffer, so a sender that keeps sending is told that its send would block, as on a busy
// link. The queue holds everything: nothing is dropped, only delayed.
//
// Main thread; it runs tc, which must be installed. It acts only inside a network namespace of
// the test's own (scripts/in-netns), never on the machine's loopback.

#include "platform/winsock/Winsock.h"

#include <cstdint>
#include <string>

namespace TestSupport {

// A port on loopback where nothing listens in a test's namespace: what is sent there is dropped
// on arrival.
constexpr std::uint16_t kNobodysPort = 9;

class SlowLink {
public:
    // Whether this process runs in a network namespace of the test's own: one with loopback alone.
    static bool InPrivateNamespace();

    // Puts the queue in place at rate (tc's notation, "8bit", "100mbit"). Throws
    // std::runtime_error outside a private namespace or when tc fails.
    explicit SlowLink(const std::string& rate);
    // Takes the queue away again; what it still holds is dropped.
    ~SlowLink();
    SlowLink(const SlowLink&) = delete;
    SlowLink& operator=(const SlowLink&) = delete;

    // Changes the rate; what waits in the queue stays there and leaves at the new rate.
    void SetRate(const std::string& rate);

private:
    static void Tc(const std::string& verb, const std::string& rate);
};

// Sends one-byte datagrams through the sockets layer from s, to a port on loopback where nothing
// listens, until a send would block. With a slow link in place that is soon; a test failure is
// recorded if it never happens or a send fails otherwise. Main thread.
void FillSendBuffer(Winsock::SOCKET s);

} // namespace TestSupport
