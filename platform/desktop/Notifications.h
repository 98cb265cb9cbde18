#pragma once

#include <functional>
#include <string>

// Desktop notifications for lines that arrive while the user works in another window. They go
// to the desktop's notification service on the session bus; every call there is asynchronous,
// and a missing, failing or silent service changes nothing else. Whether they are on is the
// user's saved choice (on unless the user switched it off), unless this run switched them off.
// All calls: main thread only; none fails or raises.

// Switches notifications off for this run only; the saved choice stays as it is. Call it before
// or after the window shows; turning the switch in the menu on again ends it.
void DisableNotificationsForThisRun();

// Whether a line that arrives while the user is elsewhere is shown in a notification now.
bool NotificationsEnabled();

// Turns notifications on or off and saves the choice in the user's configuration. A
// configuration that cannot be written keeps the choice for this run only.
void SetNotificationsEnabled(bool enabled);

// Called each time notifications are switched off, to withdraw those shown: the application
// object installs it as it is built, with its notifier's WithdrawAll.
void SetNotificationsSwitchedOffHandler(std::function<void()> handler);
