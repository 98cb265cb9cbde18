/*
 * Combines the saved choice with a flag held in memory: either can turn notifications off, and
 * both ways of switching them off end in the same callback.
 */
#include "platform/desktop/Notifications.h"

#include "platform/desktop/UserSettings.h"

#include <string>
#include <utility>

namespace {

const std::string kNotifyKey = "Notifications/NotifyWhenAMessageArrives";

} // namespace

TNotificationSwitch::TNotificationSwitch(TUserSettings& settings, std::function<void()> switchedOff)
    : FSettings(settings)
    , FSwitchedOff(std::move(switchedOff))
{
}

void TNotificationSwitch::switchedOff() const
{
    if (FSwitchedOff)
        FSwitchedOff();
}

void TNotificationSwitch::DisableForThisRun()
{
    FOffForThisRun = true;
    switchedOff();
}

// The user's choice; none, or one that reads as no choice, is on.
bool TNotificationSwitch::Enabled() const
{
    // The flag is tested first, so a saved true cannot override it.
    return !FOffForThisRun && FSettings.Bool(kNotifyKey).value_or(true);
}

void TNotificationSwitch::SetEnabled(bool enabled)
{
    // Cleared even when enabled is false: from here the saved choice alone decides.
    FOffForThisRun = false;
    FSettings.SetBool(kNotifyKey, enabled);
    if (!enabled)
        switchedOff();
}
