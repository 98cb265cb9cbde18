#pragma once

// The host's socket calls, each wrapped once. Winsock_unix.cpp implements them and is the only
// file of the layer that includes the host's socket headers, whose macros share names with this
// layer's constants. Every call runs on any thread, touches no shared state, and returns 0 or the
// errno value of its failure unless it says otherwise.

#include "platform/winsock/WinsockInternal_p.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>

namespace Winsock::Host {

using Internal::Endpoint;

// A datagram socket, IPv4 or IPv6, closed on exec, with a receive buffer as large as the host
// allows.
int openDatagramSocket(int& fd, bool ipv6);

// The descriptor is released even when close reports an error, so nothing is returned.
void closeDescriptor(int fd);

int setNonBlocking(int fd);
int bindTo(int fd, const Endpoint& local);
int localAddress(int fd, Endpoint& local);

// Receives one datagram into buf (len bytes, buf may be null when len is 0); fullLength is the
// datagram's whole length, longer than len when it was cut.
int receiveFrom(int fd, char* buf, std::size_t len, Endpoint& from, std::size_t& fullLength);

// The most datagrams one receiveBatch takes.
constexpr std::size_t kBatchLimit = 64;

// One datagram of a batch: its source and its whole length.
struct BatchEntry {
    Endpoint from;
    std::size_t length = 0;
};

// Receives the datagrams waiting, at most count (up to kBatchLimit), without waiting: datagram i
// goes to buffer + i * slotSize, and entries[i] describes it; received is how many came, 0 when
// none waited. A slot smaller than a datagram holds its first slotSize bytes. A failure met after
// some datagrams is reported by the next call.
int receiveBatch(int fd, char* buffer, std::size_t slotSize, BatchEntry* entries, std::size_t count,
                 std::size_t& received);

// Asks the scheduler to run the calling thread soon after each wake-up, in return for short
// turns (a custom time slice, where the kernel offers one); its scheduling class, flags, nice
// value and processors stay as they are, and outside the normal class nothing is asked. Never
// fails: without it the thread runs as any other.
void preferPromptWakeUps();

// Names a running thread as tools that list threads show it (at most 15 bytes are kept). Never
// fails: a name is a convenience.
void nameThread(std::thread& thread, const char* name);

// An event descriptor that wakes waitReadable from another thread; closed with closeDescriptor.
int openWakeup(int& fd);
void signalWakeup(int fd);

// Blocks until fd (unless it is -1) is readable or wakeFd was signalled, or for at most timeout
// when it is not negative; a signal is consumed. A timeout returns 0 as well.
int waitReadable(int fd, int wakeFd,
                 std::chrono::nanoseconds timeout = std::chrono::nanoseconds{-1});

// Sends one datagram without raising SIGPIPE.
int sendTo(int fd, const char* buf, std::size_t len, const Endpoint& to, std::size_t& sent);

enum class Option { ReuseAddress, Broadcast, ReceiveBuffer, SendBuffer, IPv6Only };
int setOption(int fd, Option option, int value);
int setLinger(int fd, bool on, unsigned short seconds);
// Switches lingering on or off and keeps the time set earlier.
int switchLinger(int fd, bool on);

// The process's limit on open descriptors, or nothing when it is unlimited or unknown.
std::optional<unsigned long long> descriptorLimit();

// Looks name up in the host's resolver, for its IPv4 addresses or, with ipv6, its IPv6 ones
// (addresses6); failures come back in the result's error as this layer's numbers, and what the
// resolver itself said in system. Blocks for as long as the resolver takes.
ResolveResult resolve(const std::string& name, WSASystemError& system, bool ipv6 = false);

// What the resolver's own code (from getaddrinfo) means, and its text for it.
WSALookupAnswer lookupAnswer(int code);
std::string resolverText(int code);

} // namespace Winsock::Host
