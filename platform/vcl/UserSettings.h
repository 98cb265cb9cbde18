#pragma once

// The user's settings, kept in the program's configuration file beside one another; keys are
// grouped as "Section/Key". Private to the class library (it includes Qt). Main thread only.

#include <QString>
#include <QVariant>

// Loads the user's settings once. Called once at start, by the application object, after the
// application's names are set; later calls do nothing.
void LoadUserSettings();
// The stored value, or fallback when none was stored or it could not be read.
QVariant UserSetting(const QString& key, const QVariant& fallback = QVariant());
// Stores the value for this run and writes it to the user's configuration; a configuration
// that cannot be written keeps the value for this run only.
void SetUserSetting(const QString& key, const QVariant& value);
