// The commands the program adds to the memo's context menu. The memo's widget shows its actions
// below Qt's standard entries; each action's key works anywhere in the memo's window.

#include "platform/vcl/memo/TMemo.h"

#include "platform/vcl/memo/TMemoWidget_p.h"

#include <QAction>
#include <QKeySequence>

void TMemo::AddMenuCommand(TMenuCommand command)
{
    auto* widget = static_cast<TMemoWidget*>(Widget());
    if (!widget)
        return;
    const QString caption = QString::fromStdString(command.Caption);
    auto* action = new QAction(caption, widget);
    if (!command.ShortCut.empty()) {
        action->setShortcut(
            QKeySequence(QString::fromStdString(command.ShortCut), QKeySequence::PortableText));
        action->setShortcutContext(Qt::WindowShortcut);
    }
    action->setCheckable(static_cast<bool>(command.Checked));
    if (command.Checked || command.State) {
        // Read as the menu opens, so the entry shows the state of that moment.
        widget->addMenuRefresh([action, caption, checked = std::move(command.Checked),
                                state = std::move(command.State)] {
            if (checked)
                action->setChecked(checked());
            const std::string now = state ? state() : std::string();
            action->setText(now.empty() ? caption
                                        : caption + QStringLiteral(" (")
                                              + QString::fromStdString(now) + QLatin1Char(')'));
        });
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
