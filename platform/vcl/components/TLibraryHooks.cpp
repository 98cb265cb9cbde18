/*
 * Holds the pointer to the hook set in force, without owning it, and routes errors from controls
 * to its hook or to the message dispatcher.
 */
#include "platform/vcl/components/TLibraryHooks_p.h"

#include "platform/messages/Messages.h"

#include <QtGlobal>

namespace {
const TLibraryHooks* gInstalledHooks = nullptr;
} // namespace

const TLibraryHooks& InstalledHooks()
{
    // Lets callers test single hooks without first checking whether a set is installed.
    static const TLibraryHooks none;
    return gInstalledHooks ? *gInstalledHooks : none;
}

void InstallHooks(const TLibraryHooks* hooks) { gInstalledHooks = hooks; }

void HandOnControlError(std::exception_ptr error) noexcept
{
    try {
        if (InstalledHooks().controlError)
            InstalledHooks().controlError(error);
        else
            HandleDispatchException(error);
    } catch (...) {
        // Showing the error failed as well; nothing may unwind into Qt.
        qWarning("An error could not be shown");
    }
}
