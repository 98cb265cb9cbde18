#pragma once

#include <functional>

class TUserSettings;

// Whether lines that arrive while the user works in another window are shown in desktop
// notifications (DesktopNotifier.h): the user's saved choice (on unless the user switched it
// off), unless this run switched them off. The application object holds the one switch, over
// its settings, and hands it to its notifier and to the program. Main thread only; no call fails
// or raises.
class TNotificationSwitch {
public:
    // The switch over the choice kept in settings, which must outlive it. switchedOff (may be
    // empty) runs each time notifications are switched off, to withdraw those shown.
    TNotificationSwitch(TUserSettings& settings, std::function<void()> switchedOff);
    TNotificationSwitch(const TNotificationSwitch&) = delete;
    TNotificationSwitch& operator=(const TNotificationSwitch&) = delete;

    // Switches notifications off for this run only; the saved choice stays as it is. Call it
    // before or after the window shows; turning the switch in the menu on again ends it.
    void DisableForThisRun();

    // Whether a line that arrives while the user is elsewhere is shown in a notification now.
    bool Enabled() const;

    // Turns notifications on or off and saves the choice in the user's configuration. A
    // configuration that cannot be written keeps the choice for this run only.
    void SetEnabled(bool enabled);

private:
    void switchedOff() const;

    TUserSettings& FSettings;
    std::function<void()> FSwitchedOff;
    bool FOffForThisRun = false;
};
