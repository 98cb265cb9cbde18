#pragma once

// A configuration folder of the test's own (XDG_CONFIG_HOME) while it exists: the user's settings
// load from it and are saved in it, and neither what an earlier test loaded nor the tester's own
// settings show. Tests hold one as a member, made before and gone after everything that reads
// or writes settings.

#include "platform/desktop/UserSettingsTesting.h"

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace TestSupport {

class SettingsFolder {
public:
    SettingsFolder()
    {
        if (FFolder.isValid())
            qputenv("XDG_CONFIG_HOME", FFolder.path().toLocal8Bit());
        UserSettingsTesting::Forget();
    }

    ~SettingsFolder()
    {
        qunsetenv("XDG_CONFIG_HOME");
        UserSettingsTesting::Forget();
    }

    SettingsFolder(const SettingsFolder&) = delete;
    SettingsFolder& operator=(const SettingsFolder&) = delete;

    // False when the folder could not be made; the settings are then the tester's own.
    bool isValid() const { return FFolder.isValid(); }
    QString path() const { return FFolder.path(); }
    QString filePath(const QString& name) const { return FFolder.filePath(name); }

private:
    QTemporaryDir FFolder;
};

} // namespace TestSupport
