#include "platform/messages/Messages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#if defined(__SANITIZE_THREAD__)
// Two calls of the thread sanitizer's runtime, which builds with it link in.
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace {

thread_local DWORD tLastError = 0;

// Messages handed to Qt's queue one event each would cost a wake-up of the loop and a pass of it
// per message. They wait in the registry's queue instead; one wake-up event at a time asks the
// main thread to dispatch what has gathered there.
const QEvent::Type kWakeUpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Qt hands a posted event from the thread that posts it to the main thread under a lock of its
// own that ThreadSanitizer does not see (a futex, in a library built without it). These two tell
// it about that hand-over, so that the main thread reading the event made on another one is not
// taken for a race; in other builds they are nothing.
void handOver([[maybe_unused]] QEvent* event)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#endif
}

void takeOver([[maybe_unused]] QEvent* event)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(event);
#endif
}

// How many messages one pass of the loop dispatches before Qt's own events (input, painting,
// timers) get their turn.
constexpr int kMessagesPerPass = 64;

struct Posted {
    HWND window = 0;
    TMessage message;
    TBeforeDispatch beforeDispatch;
};

// Receives the wake-up events on the main thread and dispatches the queued messages, each to the
// window it names if that window still exists at that moment.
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
    std::deque<Posted> queue;
    // A wake-up event is on its way through Qt's queue.
    bool wakeUpPosted = false;
    // The main thread is dispatching from the queue and will take what the messages it
    // dispatches post in turn.
    int dispatching = 0;
    std::thread::id mainThread;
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

// Asks for a pass over the queue unless one is due anyway. The registry lock must be held.
void wakeUpLocked()
{
    if (registry().queue.empty() || registry().wakeUpPosted || !registry().dispatcher)
        return;
    registry().wakeUpPosted = true;
    auto* wakeUp = new QEvent(kWakeUpEvent);
    handOver(wakeUp);
    QCoreApplication::postEvent(registry().dispatcher, wakeUp);
}

void deliver(Posted& posted)
{
    if (!IsWindow(posted.window))
        return;
    if (posted.beforeDispatch) {
        bool deliverIt = false;
        try {
            deliverIt = posted.beforeDispatch(posted.message);
        } catch (...) {
            HandleDispatchException(std::current_exception());
        }
        if (!deliverIt)
            return;
    }
    dispatchTo(posted.window, posted.message);
}

void dispatchQueued()
{
    {
        std::lock_guard lock(registry().mutex);
        registry().wakeUpPosted = false;
        ++registry().dispatching;
    }
    for (int n = 0; n < kMessagesPerPass; ++n) {
        Posted posted;
        {
            std::lock_guard lock(registry().mutex);
            if (registry().queue.empty())
                break;
            posted = std::move(registry().queue.front());
            registry().queue.pop_front();
        }
        deliver(posted);
    }
    std::lock_guard lock(registry().mutex);
    --registry().dispatching;
    wakeUpLocked();
}

bool Dispatcher::event(QEvent* e)
{
    takeOver(e);
    if (e->type() != kWakeUpEvent)
        return QObject::event(e);
    dispatchQueued();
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
        registry().mainThread = std::this_thread::get_id();
        registry().dispatcher = new Dispatcher;
        registry().dispatcher->setParent(app);
        QObject::connect(registry().dispatcher, &QObject::destroyed, [] {
            std::lock_guard inner(registry().mutex);
            registry().dispatcher = nullptr;
            registry().queue.clear();
        });
        // A loop nested inside a dispatched message (a modal box, a wait) must see the messages
        // that gathered meanwhile before it sleeps.
        if (auto* eventDispatcher = QAbstractEventDispatcher::instance(app->thread())) {
            QObject::connect(eventDispatcher, &QAbstractEventDispatcher::aboutToBlock,
                             registry().dispatcher, [] { WakeUpForPostedMessages(); });
        }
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
    registry().queue.push_back(
        {window, TMessage{msg, wParam, lParam, 0}, std::move(beforeDispatch)});
    // A message posted by one being dispatched joins the pass in progress. Helper threads may
    // post while the application object goes away, so the main thread is known by its id.
    const bool onMainThread = std::this_thread::get_id() == registry().mainThread;
    if (!(onMainThread && registry().dispatching > 0))
        wakeUpLocked();
    return TRUE;
}

void WakeUpForPostedMessages()
{
    std::lock_guard lock(registry().mutex);
    wakeUpLocked();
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
        qWarning("Unhandled exception in a message handler: %s", e.what());
    } catch (...) {
        qWarning("Unhandled exception in a message handler");
    }
}
