#include "platform/desktop/Notifications.h"

#include <QAction>
#include <QMenu>
#include <QSettings>

#include <optional>
#include <utility>

namespace {

const QString kNotifyKey = QStringLiteral("Notifications/NotifyWhenAMessageArrives");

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

// The user's choice, read once; an unreadable configuration counts as no choice: on.
bool& savedChoice()
{
    static std::optional<bool> choice;
    if (!choice) {
        // Named after the program (TApplication's names).
        QSettings settings;
        const QVariant value = settings.value(kNotifyKey);
        choice = settings.status() != QSettings::NoError || !value.isValid()
                 || !value.canConvert<bool>() || value.toBool();
    }
    return *choice;
}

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
    savedChoice() = enabled;
    if (!enabled)
        switchedOff();
    QSettings settings;
    settings.setValue(kNotifyKey, enabled);
    settings.sync();
    // An unwritable configuration (status AccessError) keeps the choice for this run only.
}

void SetNotificationsSwitchedOffHandler(std::function<void()> handler)
{
    switchedOffHandler() = std::move(handler);
}

void AddNotificationSwitch(QMenu& menu)
{
    menu.addSeparator();
    QAction* notify = menu.addAction(QStringLiteral("Notify When a Message Arrives"));
    notify->setCheckable(true);
    notify->setChecked(NotificationsEnabled());
    QObject::connect(notify, &QAction::toggled, [](bool on) { SetNotificationsEnabled(on); });
}
