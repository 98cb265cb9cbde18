// The seams of WinsockTesting.h: injected failures, the resolver override, and counts.

#include "platform/winsock/ReadAhead_p.h"
#include "platform/winsock/WinsockInternal_p.h"

#include <utility>

namespace Winsock {

using namespace Internal;

namespace Testing {

void FailNextCall(Call call, int error)
{
    std::lock_guard lock(state().mutex);
    // There is one slot per kind of call: a second failure set before the first is taken replaces
    // it, and error 0 clears it.
    state().injected[static_cast<std::size_t>(call)] = error;
}

void RefuseFamily(int af, int error)
{
    std::lock_guard lock(state().mutex);
    state().refusedFamily = af;
    state().refusedError = error;
}

// Leaves the start-up count, the open sockets and the pending lookups as they are; only the seams'
// own settings go back to their defaults.
void Reset()
{
    std::lock_guard lock(state().mutex);
    state().injected = {};
    state().refusedFamily = 0;
    state().refusedError = 0;
    state().resolver = {};
    state().readAheadBytes = 0;
}

void SetResolver(std::function<ResolveResult(const std::string& name)> resolver)
{
    std::lock_guard lock(state().mutex);
    state().resolver = std::move(resolver);
}

int StartupCount()
{
    std::lock_guard lock(state().mutex);
    return state().startups;
}

int OpenSocketCount()
{
    std::lock_guard lock(state().mutex);
    return static_cast<int>(state().sockets.size());
}

int DescriptorOf(unsigned socketHandle)
{
    std::lock_guard lock(state().mutex);
    const auto it = state().sockets.find(socketHandle);
    // Nothing keeps the descriptor open once the lock is released, so a closesocket may end it.
    return it == state().sockets.end() ? -1 : it->second.fd;
}

void SetReadAheadLimit(std::size_t bytes)
{
    std::lock_guard lock(state().mutex);
    state().readAheadBytes = bytes;
}

namespace {

// Copies the shared pointer under the lock, so the reader outlives a closesocket that drops the
// table's entry, and callers use it with the state lock released. AwaitReadAheadFull may block
// until its deadline, and holding the lock that long would stall every call that needs the table.
std::shared_ptr<ReadAhead> readAheadOf(unsigned socketHandle)
{
    std::lock_guard lock(state().mutex);
    const auto it = state().sockets.find(socketHandle);
    return it == state().sockets.end() ? nullptr : it->second.readAhead;
}

} // namespace

ReadAheadCounts ReadAheadOf(unsigned socketHandle)
{
    const std::shared_ptr<ReadAhead> reader = readAheadOf(socketHandle);
    if (!reader)
        return {};
    const ReceiveQueue::Counts counts = reader->counts();
    return {counts.datagrams, counts.bytes, counts.paused};
}

bool AwaitReadAheadFull(unsigned socketHandle, std::chrono::milliseconds deadline)
{
    // Without a reader the answer is false at once, with no waiting.
    const std::shared_ptr<ReadAhead> reader = readAheadOf(socketHandle);
    return reader && reader->awaitPaused(deadline);
}

} // namespace Testing

} // namespace Winsock
