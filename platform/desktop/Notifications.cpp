#include "platform/desktop/Notifications.h"

#include "platform/desktop/UserSettings.h"

#include <utility>

namespace {

const std::string kNotifyKey = "Notifications/NotifyWhenAMessageArrives";

bool offForThisRun = false;

std::function<void()>& switchedOffHandler()
{
    static std::function<void()> handler;
    return handler;
}

void switchedOff()
{
    if (switchedOffHandler())
        switchedOffHandler()();
}

// The user's choice; none, or one that reads as no choice, is on.
bool savedChoice() { return UserSettings().Bool(kNotifyKey).value_or(true); }

} // namespace

void DisableNotificationsForThisRun()
{
    offForThisRun = true;
    switchedOff();
}

bool NotificationsEnabled() { return !offForThisRun && savedChoice(); }

void SetNotificationsEnabled(bool enabled)
{
    offForThisRun = false;
    UserSettings().SetBool(kNotifyKey, enabled);
    if (!enabled)
        switchedOff();
}

void SetNotificationsSwitchedOffHandler(std::function<void()> handler)
{
    switchedOffHandler() = std::move(handler);
}
