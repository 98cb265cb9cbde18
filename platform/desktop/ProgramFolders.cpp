/*
 * Finds the data folder and opens folders through Qt's desktop services.
 */
#include "platform/desktop/ProgramFolders.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

std::string ProgramDataFolder()
{
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
            + QCoreApplication::applicationName())
        .toStdString();
}

bool ShowFolder(const std::string& path)
{
    // fromLocalFile keeps characters such as # in path as part of the name.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}
