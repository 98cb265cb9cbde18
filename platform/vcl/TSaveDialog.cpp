/*
 * Gets a save path from the installed chooser, or from Qt's file dialog when there is none, and
 * puts both answers through one test before FileName changes.
 */
#include "platform/vcl/TSaveDialog.h"

#include "platform/vcl/TForm.h"

#include <QFileDialog>
#include <QString>
#include <QWidget>

namespace {

TSaveDialog::TChooser& chooser()
{
    // Built on first use, so it exists however early SetChooser is called.
    static TSaveDialog::TChooser installed;
    return installed;
}

} // namespace

void TSaveDialog::SetChooser(TChooser replacement) { chooser() = std::move(replacement); }

bool TSaveDialog::Execute(TForm* owner)
{
    std::optional<std::string> chosen;
    if (chooser()) {
        chosen = chooser()(*this);
    } else {
        const QString file = QFileDialog::getSaveFileName(
            owner ? owner->Widget() : nullptr, QString::fromStdString(Title),
            QString::fromStdString(FileName), QString::fromStdString(Filter));
        if (!file.isEmpty())
            chosen = file.toStdString();
    }
    // An empty path counts as Cancel.
    if (!chosen || chosen->empty())
        return false;
    FileName = *chosen;
    return true;
}
