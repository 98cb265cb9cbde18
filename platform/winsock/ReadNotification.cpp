// FD_READ notification: WSAAsyncSelect (which hands FD_WRITE to WriteNotification.cpp), the
// notifier that sees a socket readable, the message it posts, and the re-arm after each recvfrom.

#include "platform/winsock/SystemCalls.h"
#include "platform/winsock/WinsockInternal.h"

#include <QCoreApplication>
#include <QMetaObject>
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

void onReadable(SOCKET s)
{
    HWND window = 0;
    UINT msg = 0;
    std::uint32_t selection = 0;
    {
        std::lock_guard lock(state().mutex);
        const auto it = state().sockets.find(s);
        if (it == state().sockets.end() || !it->second.notifier)
            return;
        SocketEntry& entry = it->second;
        entry.notifier->setEnabled(false);
        entry.messageOutstanding = true;
        window = entry.window;
        msg = entry.msg;
        selection = entry.selection;
    }
    postReadable(s, window, msg, selection);
}

} // namespace

namespace Internal {

void enableNotifier(QSocketNotifier* notifier)
{
    if (notifier->thread() == QThread::currentThread())
        notifier->setEnabled(true);
    else
        QMetaObject::invokeMethod(
            notifier, [notifier] { notifier->setEnabled(true); }, Qt::QueuedConnection);
}

bool selectionCurrent(SOCKET s, std::uint32_t selection)
{
    std::lock_guard lock(state().mutex);
    const auto it = state().sockets.find(s);
    return it != state().sockets.end() && it->second.selection == selection;
}

void rearmReadable(SOCKET s, int fd, std::uint32_t selection)
{
    const bool more = Host::datagramWaiting(fd);
    HWND window = 0;
    UINT msg = 0;
    {
        std::lock_guard lock(state().mutex);
        const auto it = state().sockets.find(s);
        if (it == state().sockets.end())
            return;
        SocketEntry& entry = it->second;
        if (entry.selection != selection || !entry.messageOutstanding || !entry.notifier)
            return;
        if (!more) {
            entry.messageOutstanding = false;
            enableNotifier(entry.notifier.get());
            return;
        }
        window = entry.window;
        msg = entry.msg;
    }
    postReadable(s, window, msg, selection);
}

void releaseNotifier(std::unique_ptr<QSocketNotifier> notifier)
{
    if (!notifier)
        return;
    if (notifier->thread() == QThread::currentThread())
        notifier.reset();
    else
        notifier.release()->deleteLater();
}

} // namespace Internal

int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long lEvent)
{
    std::unique_ptr<QSocketNotifier> doomed;
    std::unique_ptr<QSocketNotifier> doomedWrite;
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
        entry->messageOutstanding = false;
        entry->window = window;
        entry->msg = msg;
        selectWritable(s, *entry, lEvent, doomedWrite);
        if ((lEvent & FD_READ) == 0) {
            doomed = std::move(entry->notifier);
        } else {
            if (!entry->notifier) {
                entry->notifier =
                    std::make_unique<QSocketNotifier>(entry->fd, QSocketNotifier::Read);
                QObject::connect(entry->notifier.get(), &QSocketNotifier::activated,
                                 entry->notifier.get(), [s] { onReadable(s); });
            }
            entry->notifier->setEnabled(true);
        }
    }
    return 0;
}

} // namespace Winsock
