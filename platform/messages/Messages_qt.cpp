#include "platform/messages/Messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

thread_local DWORD tLastError = 0;

// One posted message on its way through the main thread's event queue.
class MessageEvent final : public QEvent {
public:
    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    MessageEvent(HWND window, TMessage message, TBeforeDispatch beforeDispatch)
        : QEvent(type())
        , window(window)
        , message(message)
        , beforeDispatch(std::move(beforeDispatch))
    {
    }

    const HWND window;
    TMessage message;
    TBeforeDispatch beforeDispatch;
};

// Receives every posted message on the main thread and hands it to the window it names, if that
// window still exists at that moment.
class Dispatcher final : public QObject {
public:
    bool event(QEvent* e) override;
};

// The window registry. It is never destroyed: helper threads of the sockets layer may still post
// while the program exits.
struct Registry {
    std::mutex mutex;
    std::unordered_map<HWND, TWndMethod> windows;
    HWND nextHandle = 0x10;
    Dispatcher* dispatcher = nullptr;
    TDispatchExceptionHandler exceptionHandler;
};

Registry& registry()
{
    static auto* instance = new Registry;
    return *instance;
}

// Looks the window's method up and calls it. The method is copied out of the registry first so
// that it may deallocate its own window, or allocate others, while it runs.
LRESULT dispatchTo(HWND window, TMessage& message)
{
    TWndMethod method;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().windows.find(window);
        if (it == registry().windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        method = it->second;
    }
    message.Result = 0;
    try {
        method(message);
    } catch (...) {
        HandleDispatchException(std::current_exception());
    }
    return message.Result;
}

bool Dispatcher::event(QEvent* e)
{
    if (e->type() != MessageEvent::type())
        return QObject::event(e);
    auto* posted = static_cast<MessageEvent*>(e);
    if (!IsWindow(posted->window))
        return true;
    if (posted->beforeDispatch) {
        bool deliver = false;
        try {
            deliver = posted->beforeDispatch(posted->message);
        } catch (...) {
            HandleDispatchException(std::current_exception());
        }
        if (!deliver)
            return true;
    }
    dispatchTo(posted->window, posted->message);
    return true;
}

} // namespace

HWND AllocateHWnd(TWndMethod method)
{
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return 0;
    }
    std::lock_guard lock(registry().mutex);
    if (!registry().dispatcher) {
        // Parented to the application object so that it lives exactly as long as the queue.
        registry().dispatcher = new Dispatcher;
        registry().dispatcher->setParent(app);
        QObject::connect(registry().dispatcher, &QObject::destroyed, [] {
            std::lock_guard inner(registry().mutex);
            registry().dispatcher = nullptr;
        });
    }
    HWND handle = registry().nextHandle++;
    registry().windows.emplace(handle, std::move(method));
    return handle;
}

void DeallocateHWnd(HWND window)
{
    TWndMethod doomed;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().windows.find(window);
        if (it == registry().windows.end())
            return;
        doomed = std::move(it->second);
        registry().windows.erase(it);
    }
    // The method (and whatever it captured) is released outside the lock.
}

bool IsWindow(HWND window)
{
    std::lock_guard lock(registry().mutex);
    return registry().windows.count(window) != 0;
}

BOOL PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return PostMessageWithHook(window, msg, wParam, lParam, {});
}

BOOL PostMessageWithHook(HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
                         TBeforeDispatch beforeDispatch)
{
    std::lock_guard lock(registry().mutex);
    if (!registry().dispatcher || registry().windows.count(window) == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // postEvent is thread-safe; holding the registry lock keeps the dispatcher alive meanwhile.
    QCoreApplication::postEvent(
        registry().dispatcher,
        new MessageEvent(window, TMessage{msg, wParam, lParam, 0}, std::move(beforeDispatch)));
    return TRUE;
}

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    TMessage message{msg, wParam, lParam, 0};
    return dispatchTo(window, message);
}

LRESULT DefWindowProc(HWND, UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_QUERYENDSESSION)
        return TRUE;
    return 0;
}

DWORD GetLastError() { return tLastError; }

void SetLastError(DWORD error) { tLastError = error; }

void SetDispatchExceptionHandler(TDispatchExceptionHandler handler)
{
    std::lock_guard lock(registry().mutex);
    registry().exceptionHandler = std::move(handler);
}

void HandleDispatchException(std::exception_ptr error)
{
    TDispatchExceptionHandler handler;
    {
        std::lock_guard lock(registry().mutex);
        handler = registry().exceptionHandler;
    }
    if (handler) {
        handler(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "udpchat: unhandled exception in a message handler: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "udpchat: unhandled exception in a message handler\n");
    }
}
