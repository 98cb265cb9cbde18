#pragma once

#include <string>

class QWidget;

// The notification of one window (see Notifications.h): line arrived in window while the user
// was elsewhere. The window's notification shows the newest line and how many came since the
// user last looked; later lines replace it, at most one call to the service is on its way and
// calls are at least a second apart, so a flood of lines makes a handful of calls. Activating
// the window ends the count and withdraws the notification; its default action raises and
// activates the window. Does nothing while notifications are off. Main thread; cannot fail.
void NotifyLineArrived(QWidget& window, const std::string& line);

// Withdraws the notifications of every window and starts their counts again (notifications were
// switched off). Main thread; cannot fail.
void WithdrawNotifications();
