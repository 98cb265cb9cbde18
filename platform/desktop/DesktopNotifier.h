#pragma once

#include <memory>
#include <string>

class QWidget;
class TNotificationSwitch;

// The desktop notifications of the program's windows, one per window, each made on its window's
// first line and going with the window. The application object holds the one notifier. Main
// thread only; no call fails.
class DesktopNotifier {
public:
    // Notifies while notifications (which must outlive the notifier) are on.
    explicit DesktopNotifier(const TNotificationSwitch& notifications);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Line arrived in window while the user was elsewhere. The window's notification shows the
    // newest line and how many came since the user last looked; later lines replace it, at most
    // one call to the service is on its way and calls are at least a second apart, so a flood of
    // lines makes a handful of calls. Activating the window ends the count and withdraws the
    // notification; its default action raises and activates the window. Does nothing while
    // notifications are off.
    void LineArrived(QWidget& window, const std::string& line);

    // Withdraws the notifications of every window and starts their counts again (notifications
    // were switched off).
    void WithdrawAll();

private:
    const TNotificationSwitch& FNotifications;
    struct Windows;
    std::unique_ptr<Windows> FWindows;
};
