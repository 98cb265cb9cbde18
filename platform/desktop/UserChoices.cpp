/*
 * Reads and writes boolean settings through Qt types, turning each std::string key into a QString
 * and falling back when the stored variant is invalid or cannot convert to bool.
 */
#include "platform/desktop/UserChoices.h"

#include "platform/desktop/UserSettings.h"

bool UserChoice(const std::string& key, bool fallback)
{
    const QVariant value = UserSetting(QString::fromStdString(key));
    return value.isValid() && value.canConvert<bool>() ? value.toBool() : fallback;
}

void SetUserChoice(const std::string& key, bool value)
{
    SetUserSetting(QString::fromStdString(key), value);
}
