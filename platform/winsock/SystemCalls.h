#pragma once

// The host's socket calls, each wrapped once. Winsock_unix.cpp implements them and is the only
// file of the layer that includes the host's socket headers, whose macros share names with this
// layer's constants. Every call runs on any thread, touches no shared state, and returns 0 or the
// errno value of its failure unless it says otherwise.

#include "platform/winsock/WinsockInternal.h"

#include <cstddef>
#include <optional>
#include <string>

namespace Winsock::Host {

using Internal::Endpoint;

// An IPv4 datagram socket, closed on exec, with a receive buffer as large as the host allows.
int openDatagramSocket(int& fd);

// The descriptor is released even when close reports an error, so nothing is returned.
void closeDescriptor(int fd);

int setNonBlocking(int fd);
int bindTo(int fd, Endpoint local);
int localAddress(int fd, Endpoint& local);

// Receives one datagram into buf (len bytes, buf may be null when len is 0); fullLength is the
// datagram's whole length, longer than len when it was cut.
int receiveFrom(int fd, char* buf, std::size_t len, Endpoint& from, std::size_t& fullLength);

// Sends one datagram without raising SIGPIPE.
int sendTo(int fd, const char* buf, std::size_t len, Endpoint to, std::size_t& sent);

enum class Option { ReuseAddress, Broadcast, ReceiveBuffer, SendBuffer };
int setOption(int fd, Option option, int value);
int setLinger(int fd, bool on, unsigned short seconds);
// Switches lingering on or off and keeps the time set earlier.
int switchLinger(int fd, bool on);

// Whether a datagram waits to be received. Never blocks; an error reads as none waiting.
bool datagramWaiting(int fd);

// The process's limit on open descriptors, or nothing when it is unlimited or unknown.
std::optional<unsigned long long> descriptorLimit();

// Looks name up in the host's resolver, IPv4 only; failures come back in the result's error as
// this layer's numbers. Blocks for as long as the resolver takes.
ResolveResult resolve(const std::string& name);

} // namespace Winsock::Host
