/*
 * Wraps Qt's static save dialog, converting the texts to QString and the chosen path back.
 */
#include "platform/desktop/SaveFileDialog.h"

#include <QFileDialog>
#include <QString>

std::optional<std::string> ChooseFileToSave(QWidget* parent, const std::string& title,
                                            const std::string& fileName, const std::string& filter)
{
    const QString file = QFileDialog::getSaveFileName(parent, QString::fromStdString(title),
                                                      QString::fromStdString(fileName),
                                                      QString::fromStdString(filter));
    // Cancel gives a null QString, which isEmpty() also catches, so no caller gets an empty path.
    if (file.isEmpty())
        return std::nullopt;
    return file.toStdString();
}
