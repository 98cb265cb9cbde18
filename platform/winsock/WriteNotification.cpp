// FD_WRITE notification: the notifier that sees a socket able to take a datagram, the message it
// posts, and the re-arm after a send that would block; turning such a notifier on and deleting it
// from any thread.

#include "platform/winsock/WinsockInternal_p.h"

#include <QMetaObject>
#include <QThread>

#include <utility>

namespace Winsock {

using namespace Internal;

namespace {

void onWritable(SOCKET s)
{
    HWND window = 0;
    UINT msg = 0;
    std::uint32_t selection = 0;
    {
        std::lock_guard lock(state().mutex);
        const auto it = state().sockets.find(s);
        if (it == state().sockets.end() || !it->second.writeNotifier)
            return;
        SocketEntry& entry = it->second;
        entry.writeNotifier->setEnabled(false);
        window = entry.window;
        msg = entry.msg;
        selection = entry.selection;
    }
    // A window that is gone drops the message, which is all that can be done with it.
    static_cast<void>(
        PostMessageWithHook(window, msg, s, WSAMAKESELECTREPLY(static_cast<WORD>(FD_WRITE), 0),
                            [s, selection](TMessage&) { return selectionCurrent(s, selection); }));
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

void releaseNotifier(std::unique_ptr<QSocketNotifier> notifier)
{
    if (!notifier)
        return;
    if (notifier->thread() == QThread::currentThread())
        notifier.reset();
    else
        notifier.release()->deleteLater();
}

void selectWritable(SOCKET s, SocketEntry& entry, long lEvent,
                    std::unique_ptr<QSocketNotifier>& doomed)
{
    if ((lEvent & FD_WRITE) == 0) {
        doomed = std::move(entry.writeNotifier);
        return;
    }
    if (!entry.writeNotifier) {
        entry.writeNotifier = std::make_unique<QSocketNotifier>(entry.fd, QSocketNotifier::Write);
        QObject::connect(entry.writeNotifier.get(), &QSocketNotifier::activated,
                         entry.writeNotifier.get(), [s] { onWritable(s); });
    }
    // Due at once if the socket can take a datagram now.
    entry.writeNotifier->setEnabled(true);
}

void rearmWritable(SOCKET s)
{
    std::lock_guard lock(state().mutex);
    const auto it = state().sockets.find(s);
    if (it != state().sockets.end() && it->second.writeNotifier)
        enableNotifier(it->second.writeNotifier.get());
}

} // namespace Internal

} // namespace Winsock
