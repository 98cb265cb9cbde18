// FD_READ notification: WSAAsyncSelect (which hands FD_WRITE to WriteNotification.cpp) and the
// message posted when a datagram waits. The socket's reading ahead (ReadAhead.cpp) decides when
// one is due: once per readiness, and again only after a recvfrom.

#include "platform/winsock/ReadAhead_p.h"
#include "platform/winsock/SystemCalls_p.h"
#include "platform/winsock/WinsockInternal_p.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

namespace Winsock {

using namespace Internal;

namespace {

bool onMainThread()
{
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void postReadable(SOCKET s, HWND window, UINT msg, std::uint32_t selection)
{
    // A window that is gone drops the message, which is all that can be done with it.
    static_cast<void>(
        PostMessageWithHook(window, msg, s, WSAMAKESELECTREPLY(static_cast<WORD>(FD_READ), 0),
                            [s, selection](TMessage&) { return selectionCurrent(s, selection); }));
}

} // namespace

namespace Internal {

bool selectionCurrent(SOCKET s, std::uint32_t selection)
{
    std::lock_guard lock(state().mutex);
    const auto it = state().sockets.find(s);
    return it != state().sockets.end() && it->second.selection == selection;
}

} // namespace Internal

int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long lEvent)
{
    std::unique_ptr<QSocketNotifier> doomedWrite;
    std::shared_ptr<ReadAhead> reader;
    ReadAhead::Notify notify;
    {
        std::lock_guard lock(state().mutex);
        SocketEntry* entry = lookup(s);
        if (!entry)
            return SOCKET_ERROR;
        if (!onMainThread() || (lEvent & ~(FD_READ | FD_WRITE)) != 0)
            return fail(WSAEINVAL);
        if (const int error = Host::setNonBlocking(entry->fd))
            return failErrno(error);
        ++entry->selection;
        entry->window = window;
        entry->msg = msg;
        selectWritable(s, *entry, lEvent, doomedWrite);
        if ((lEvent & FD_READ) != 0) {
            if (!entry->readAhead)
                entry->readAhead = std::make_shared<ReadAhead>(
                    entry->fd,
                    state().readAheadBytes != 0 ? state().readAheadBytes : kReadAheadBytes);
            notify = [s, window, msg, selection = entry->selection] {
                postReadable(s, window, msg, selection);
            };
        }
        reader = entry->readAhead;
    }
    // Without the state lock: starting may post at once, and stopping waits for the helper thread.
    if (!reader)
        return 0;
    if (!notify) {
        // What was read ahead stays for recvfrom, in order.
        reader->stop();
        return 0;
    }
    if (const int error = reader->start(std::move(notify)))
        return failErrno(error);
    return 0;
}

} // namespace Winsock
