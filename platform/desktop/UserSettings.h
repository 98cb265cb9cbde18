#pragma once

// The user's settings, kept in ~/.config/udpchat/udpchat.conf (under $XDG_CONFIG_HOME when it is
// set). They are read once, and never in a way that can make the window wait: only a regular
// file is read, and anything else at that path is never opened for writing or replaced. Keys
// are grouped as "Section/Key" ("Notifications/NotifyWhenAMessageArrives"). All calls: main
// thread only; none raises.

#include <QString>
#include <QVariant>

// Loads the user's settings once: only from a regular file of at most 1 MiB (anything else
// is ignored with one line on standard error and the defaults hold). Called once at start,
// by the application object, after the application's names are set; later calls do nothing.
void LoadUserSettings();

// The stored value, or fallback when none was stored or it could not be read.
QVariant UserSetting(const QString& key, const QVariant& fallback = QVariant());

// Stores the value for this run and writes it to the user's configuration; a configuration
// that cannot be written keeps the value for this run only.
void SetUserSetting(const QString& key, const QVariant& value);
