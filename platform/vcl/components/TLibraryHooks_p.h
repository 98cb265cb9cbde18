#pragma once

// The one way the class library's classes call above themselves: the hooks of the application
// object in force (TLibraryHooks.h), and the program's own callbacks that a control runs for the
// user's act. Private to the class library. Main thread only.

#include "platform/vcl/components/TLibraryHooks.h"

#include <exception>
#include <type_traits>
#include <utility>

// The set installed last (the current application object's, TApplication), or an empty one
// while none is.
const TLibraryHooks& InstalledHooks();
// Installs hooks, which must stay until another set or nullptr (none) is installed.
void InstallHooks(const TLibraryHooks* hooks);

// Calls callback with args when it is set (a lambda always is) and returns its result; an empty
// one returns the result type's default (nothing, for an optional). What it throws passes
// through.
template <class Callback, class... Args>
std::invoke_result_t<const Callback&, Args...> CallIfSet(const Callback& callback, Args&&... args)
{
    if constexpr (std::is_constructible_v<bool, const Callback&>) {
        if (!callback)
            return std::invoke_result_t<const Callback&, Args...>();
    }
    return callback(std::forward<Args>(args)...);
}

// The installed hook at Member (&TLibraryHooks::formClosed), through CallIfSet.
template <auto Member, class... Args> decltype(auto) CallHook(Args&&... args)
{
    return CallIfSet(InstalledHooks().*Member, std::forward<Args>(args)...);
}

// Hands error, which escaped the program's code run for the user's act, to the hook
// controlError, or to HandleDispatchException (Messages.h) without one. It is shown at once,
// even inside a pump that the program's code asked for (TApplication::ProcessMessages): the act
// is the user's own, answered as it happens. Sent out through that pump instead, it would end
// the code waiting there (a send waiting for its lookup) with another act's error. A posted
// message's exception differs: see TApplication::DispatchException. Never throws: an error
// that cannot be shown becomes a Qt warning.
void HandOnControlError(std::exception_ptr error) noexcept;

// Runs the program's callback for the user's act (a key handler, a menu command) through
// CallIfSet; what it throws is handed on (HandOnControlError) and never reaches Qt.
template <class Callback, class... Args>
void CallForUserAct(const Callback& callback, Args&&... args) noexcept
{
    try {
        CallIfSet(callback, std::forward<Args>(args)...);
    } catch (...) {
        HandOnControlError(std::current_exception());
    }
}
