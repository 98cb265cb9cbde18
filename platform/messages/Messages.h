#pragma once

// Window handles, message records and the thread's message queue.
//
// A window here is a hidden target for posted messages, nothing more: a handle names a method
// that receives the message record. The one queue is the event queue of the main thread (the
// thread that created the application object). Handles are keys into a registry and never
// pointers, so a message that reaches a destroyed window is dropped, and a handle is never
// reused within a run.

#include <cstdint>
#include <exception>
#include <functional>

using UINT = std::uint32_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HWND = std::uintptr_t;
using HANDLE = std::uintptr_t;
using BOOL = int;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_USER = 0x0400;

// Error numbers of the window system, as GetLastError reports them.
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

constexpr WORD LOWORD(LPARAM value)
{
    return static_cast<WORD>(static_cast<std::uintptr_t>(value) & 0xFFFF);
}
constexpr WORD HIWORD(LPARAM value)
{
    return static_cast<WORD>((static_cast<std::uintptr_t>(value) >> 16) & 0xFFFF);
}
constexpr LPARAM MAKELPARAM(WORD low, WORD high)
{
    return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

// The message record handed to a window's method.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;

    WORD LParamLo() const { return LOWORD(LParam); }
    WORD LParamHi() const { return HIWORD(LParam); }
};

using TWndMethod = std::function<void(TMessage&)>;

// Runs on the main thread just before a posted message is dispatched. It may adjust the record;
// returning false drops the message instead.
using TBeforeDispatch = std::function<bool(TMessage&)>;

// Creates a hidden window whose messages all go to method. The result of a message is whatever
// the method leaves in TMessage::Result, 0 unless it sets one; the window does no default
// processing of its own. Main thread only; needs the application object to exist.
HWND AllocateHWnd(TWndMethod method);

// Destroys the window. Messages already posted to it are dropped. A null or unknown handle is
// ignored, as the class library does.
void DeallocateHWnd(HWND window);

bool IsWindow(HWND window);

// Queues a message for the window from any thread. Fails with ERROR_INVALID_WINDOW_HANDLE
// (see GetLastError) when the window does not exist.
BOOL PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// The same, with a hook that runs on the main thread just before the message is dispatched, and
// only if the window still exists then. The sockets layer uses it to hand results over on the
// main thread.
BOOL PostMessageWithHook(HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
                         TBeforeDispatch beforeDispatch);

// Makes sure the next pass of the event loop dispatches the messages already queued. A loop that
// runs inside a dispatched message calls it (or waits, which does the same) to see messages
// posted meanwhile.
void WakeUpForPostedMessages();

// Dispatches a message to the window at once, on the calling (main) thread, and returns its
// result. An unknown window gives 0 and ERROR_INVALID_WINDOW_HANDLE.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// The window system's default handling: it agrees to end the session and answers 0 to all else.
LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// The calling thread's last window-system error.
DWORD GetLastError();
void SetLastError(DWORD error);

// Exceptions must never unwind through the event loop. Every dispatch of a message catches what
// the window's method throws and hands it here; the application object installs the handler.
// Without one, the exception is reported as a Qt warning and dropped.
using TDispatchExceptionHandler = std::function<void(std::exception_ptr)>;
void SetDispatchExceptionHandler(TDispatchExceptionHandler handler);
void HandleDispatchException(std::exception_ptr error);
