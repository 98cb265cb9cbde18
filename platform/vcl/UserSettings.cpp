#include "platform/vcl/UserSettings.h"

#include <QSettings>

namespace {

// The same file as the notification switch's.
QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("udpchat"),
                     QStringLiteral("udpchat"));
}

} // namespace

// Each call reads through Qt's own cache of the file, which it re-reads when the file changes.
void LoadUserSettings() {}

QVariant UserSetting(const QString& key, const QVariant& fallback)
{
    const QSettings settings = userSettings();
    return settings.status() == QSettings::NoError ? settings.value(key, fallback) : fallback;
}

void SetUserSetting(const QString& key, const QVariant& value)
{
    QSettings settings = userSettings();
    settings.setValue(key, value);
    settings.sync();
    // An unwritable configuration (status AccessError) keeps the value in Qt's cache for this run.
}
