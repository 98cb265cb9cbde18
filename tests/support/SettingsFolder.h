#pragma once

// A configuration folder of the test's own (XDG_CONFIG_HOME) while it exists: the application
// object's settings load from it and are saved in it, and neither what an earlier test loaded nor
// the tester's own settings show. Tests hold one as a member, made after the application object
// and gone before it, and before and after everything that reads or writes settings.

#include "platform/desktop/UserSettings.h"
#include "platform/vcl/application/TApplication.h"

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
        forget();
    }

    ~SettingsFolder()
    {
        qunsetenv("XDG_CONFIG_HOME");
        forget();
    }

    SettingsFolder(const SettingsFolder&) = delete;
    SettingsFolder& operator=(const SettingsFolder&) = delete;

    // False when the folder could not be made; the settings are then the tester's own.
    bool isValid() const { return FFolder.isValid(); }
    QString path() const { return FFolder.path(); }
    QString filePath(const QString& name) const { return FFolder.filePath(name); }

private:
    // The application object's settings forget every value and load from the folder now in force
    // at their next use.
    static void forget()
    {
        if (Application)
            Application->Settings().Reset(DefaultUserSettingsPath());
    }

    QTemporaryDir FFolder;
};

} // namespace TestSupport
