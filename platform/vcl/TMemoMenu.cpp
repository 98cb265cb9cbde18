// The commands the program adds to the memo's context menu. The memo's widget shows its actions
// below Qt's standard entries; each action's key works anywhere in the memo's window.

#include "platform/vcl/TMemo.h"

#include <QAction>
#include <QKeySequence>
#include <QPlainTextEdit>

void TMemo::AddMenuCommand(TMenuCommand command)
{
    QPlainTextEdit* widget = Widget();
    if (!widget)
        return;
    auto* action = new QAction(QString::fromStdString(command.Caption), widget);
    if (!command.ShortCut.empty()) {
        action->setShortcut(
            QKeySequence(QString::fromStdString(command.ShortCut), QKeySequence::PortableText));
        action->setShortcutContext(Qt::WindowShortcut);
    }
    QObject::connect(action, &QAction::triggered, widget,
                     [this, onClick = std::move(command.OnClick)] {
                         if (!onClick)
                             return;
                         // No exception crosses Qt.
                         try {
                             onClick(this);
                         } catch (...) {
                             HandleControlError(std::current_exception());
                         }
                     });
    widget->addAction(action);
}
