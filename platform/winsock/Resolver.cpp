// Host-name lookups: WSAAsyncGetHostByName's helper threads and task handles, the host entry it
// packs into the caller's buffer, and cancellation.

#include "platform/winsock/SystemCalls_p.h"
#include "platform/winsock/WinsockInternal_p.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace Winsock {

using namespace Internal;

namespace {

// A lookup's answer and what the system said of a failure (nothing for a stand-in resolver's).
struct Resolved {
    ResolveResult result;
    WSASystemError system;
};

Resolved resolve(const std::string& name, const Resolver& resolver, bool ipv6)
{
    Resolved resolved;
    ResolveResult& result = resolved.result;
    try {
        result = resolver ? resolver(name) : Host::resolve(name, resolved.system, ipv6);
    } catch (...) {
        resolved = {};
        result.error = WSANO_RECOVERY;
    }
    if (result.error == 0 && (ipv6 ? result.addresses6.empty() : result.addresses.empty()))
        result.error = WSANO_DATA;
    if (result.name.empty())
        result.name = name;
    return resolved;
}

// Writes the host entry and everything it points to into buf, pointers aligned, and returns the
// completion's lParam. Nothing is written unless all of it fits.
LPARAM writeHostEntry(const ResolveResult& result, bool ipv6, char* buf, int buflen)
{
    if (result.error != 0)
        return WSAMAKEASYNCREPLY(0, static_cast<WORD>(result.error));
    const std::size_t count = ipv6 ? result.addresses6.size() : result.addresses.size();
    const std::size_t addressSize = ipv6 ? 16 : sizeof(unsigned);
    const auto start = reinterpret_cast<std::uintptr_t>(buf);
    const std::size_t pad = (alignof(hostent) - start % alignof(hostent)) % alignof(hostent);
    const std::size_t aliasesAt = pad + sizeof(hostent);
    const std::size_t listAt = aliasesAt + sizeof(char*);
    const std::size_t addressesAt = listAt + (count + 1) * sizeof(char*);
    const std::size_t nameAt = addressesAt + count * addressSize;
    const std::size_t needed = nameAt + result.name.size() + 1;
    // needed is at least the size of a host entry, so it never reads as 1.
    const auto neededWord = static_cast<WORD>(std::min<std::size_t>(needed, 0xFFFF));
    if (needed > static_cast<std::size_t>(buflen))
        return WSAMAKEASYNCREPLY(neededWord, WSAENOBUFS);

    // Copied in byte-wise: buf has no objects of these types yet, and the copies create them.
    const auto put = [buf](std::size_t at, const auto& value) {
        std::memcpy(buf + at, &value, sizeof value);
    };
    char* name = buf + nameAt;
    std::memcpy(name, result.name.c_str(), result.name.size() + 1);
    put(aliasesAt, static_cast<char*>(nullptr));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t addressAt = addressesAt + i * addressSize;
        if (ipv6)
            put(addressAt, result.addresses6[i]);
        else
            put(addressAt, result.addresses[i]);
        put(listAt + i * sizeof(char*), buf + addressAt);
    }
    put(listAt + count * sizeof(char*), static_cast<char*>(nullptr));
    put(pad, hostent{name, reinterpret_cast<char**>(buf + aliasesAt), static_cast<short>(ipv6 ? AF_INET6 : AF_INET),
                     static_cast<short>(addressSize), reinterpret_cast<char**>(buf + listAt)});
    return WSAMAKEASYNCREPLY(neededWord, 0);
}

// Keeps a lookup pending while its completion is on its way. Whatever way the completion ends
// (dispatched, dropped with its window, or never posted), the last copy takes it off the list.
class LookupTicket {
public:
    explicit LookupTicket(HANDLE task)
        : FTask(task)
    {
    }
    ~LookupTicket()
    {
        std::lock_guard lock(state().mutex);
        state().pendingLookups.erase(FTask);
    }
    LookupTicket(const LookupTicket&) = delete;
    LookupTicket& operator=(const LookupTicket&) = delete;

    // True once, for a lookup that was neither cancelled nor completed.
    bool complete() const
    {
        std::lock_guard lock(state().mutex);
        return state().pendingLookups.erase(FTask) == 1;
    }

private:
    const HANDLE FTask;
};

HANDLE startLookup(HWND window, UINT msg, const char* name, char* buf, int buflen, bool ipv6)
{
    HANDLE task = 0;
    Resolver resolver;
    {
        std::lock_guard lock(state().mutex);
        if (state().startups == 0)
            return failTask(WSANOTINITIALISED);
        if (const int error = takeInjected(Testing::Call::AsyncGetHostByName))
            return failTask(error);
        if (!name || !buf || buflen < 0)
            return failTask(WSAEFAULT);
        // Odd numbers only: a socket's handle is even, so a message's wParam tells them apart.
        task = state().nextLookup;
        state().nextLookup += 2;
        state().pendingLookups.insert(task);
        resolver = state().resolver;
    }
    auto ticket = std::make_shared<LookupTicket>(task);
    try {
        // The helper thread gets no access to buf: only the hook, on the main thread, writes it.
        std::thread([ticket, query = std::string(name), resolver = std::move(resolver), window, msg,
                     task, buf, buflen, ipv6]() mutable {
            auto hook = [ticket = std::move(ticket), result = resolve(query, resolver, ipv6), buf,
                         buflen, ipv6](TMessage& message) {
                if (!ticket->complete())
                    return false;
                message.LParam = writeHostEntry(result.result, ipv6, buf, buflen);
                // What the system said goes to the window's method with the completion.
                setLastError(WSAGETASYNCERROR(message.LParam), result.system);
                return true;
            };
            // A window that is gone drops the completion; the ticket then ends the lookup.
            static_cast<void>(PostMessageWithHook(window, msg, task, 0, std::move(hook)));
        }).detach();
    } catch (const std::system_error& e) {
        // The ticket goes with this scope and ends the lookup.
        setLastError(WSAENOBUFS, {WSASystemError::Source::Errno, e.code().value()});
        return 0;
    }
    return task;
}

} // namespace

HANDLE WSAAsyncGetHostByName(HWND window, UINT msg, const char* name, char* buf, int buflen)
{
    return startLookup(window, msg, name, buf, buflen, false);
}

HANDLE WSAAsyncGetHostByName6(HWND window, UINT msg, const char* name, char* buf, int buflen)
{
    return startLookup(window, msg, name, buf, buflen, true);
}

int WSACancelAsyncRequest(HANDLE asyncTaskHandle)
{
    std::lock_guard lock(state().mutex);
    if (state().startups == 0)
        return fail(WSANOTINITIALISED);
    if (state().pendingLookups.erase(asyncTaskHandle) == 0)
        return fail(WSAEINVAL);
    return 0;
}

} // namespace Winsock
