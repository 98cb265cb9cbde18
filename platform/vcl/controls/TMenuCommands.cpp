// The program's commands in a control's context menu: an action each (a submenu of actions for a
// submenu), whose state is read again each time the menu opens.

#include "platform/vcl/controls/TMenuCommands_p.h"

#include "platform/vcl/components/TLibraryHooks_p.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

#include <utility>

namespace {

// The radio group of that name among groups' own.
QActionGroup* radioGroup(QObject& groups, const std::string& name)
{
    // Looked up among direct children only, so a group of the same name inside a submenu stays
    // separate from this one. The group is made on first use and owned by groups, which deletes
    // it.
    const QString objectName = QString::fromStdString(name);
    auto* group = groups.findChild<QActionGroup*>(objectName, Qt::FindDirectChildrenOnly);
    if (!group) {
        group = new QActionGroup(&groups);
        group->setObjectName(objectName);
    }
    return group;
}

} // namespace

TMenuCommands::TMenuCommands(QWidget& widget, TObject& sender)
    : FWidget(widget)
    , FSender(sender)
{
}

// Place and ShortCut are read before the command is moved into make. The last action made is the
// command itself, as a separator, if any, comes before it; only that one gets the key and joins
// the widget's actions.
void TMenuCommands::add(TMenuCommand command)
{
    const bool above = command.Place == TMenuPlace::AboveStandard;
    const std::string shortCut = command.ShortCut;
    const std::vector<QAction*> actions = make(std::move(command), FWidget);
    QAction* action = actions.back();
    if (!shortCut.empty()) {
        action->setShortcut(
            QKeySequence(QString::fromStdString(shortCut), QKeySequence::PortableText));
        action->setShortcutContext(Qt::WindowShortcut);
    }
    // The widget's own actions: a key works only for an action of a widget in the window.
    FWidget.addAction(action);
    std::vector<QAction*>& place = above ? FAbove : FBelow;
    // Both go in together, the line first, so the order of the add calls is the order in the menu.
    place.insert(place.end(), actions.begin(), actions.end());
}

// Calls itself for a submenu, with the new QMenu as groups: the entries' actions and radio groups
// then belong to that QMenu, and the entries' refreshes are stored before the submenu's own.
std::vector<QAction*> TMenuCommands::make(TMenuCommand command, QObject& groups)
{
    std::vector<QAction*> actions;
    QObject* parent = &groups;
    QAction* separator = nullptr;
    if (command.BeginsGroup) {
        separator = new QAction(parent);
        separator->setSeparator(true);
        actions.push_back(separator);
    }
    const QString caption = QString::fromStdString(command.Caption);
    QAction* action = nullptr;
    if (!command.Submenu.empty()) {
        auto* submenu = new QMenu(caption, &FWidget);
        for (TMenuCommand& entry : command.Submenu) {
            for (QAction* made : make(std::move(entry), *submenu))
                submenu->addAction(made);
        }
        // A submenu is represented by its menu action, which QMenu owns, so the steps below treat
        // it like a plain entry.
        action = submenu->menuAction();
    } else {
        action = new QAction(caption, parent);
        action->setCheckable(static_cast<bool>(command.Checked));
        if (!command.RadioGroup.empty() && command.Checked)
            radioGroup(groups, command.RadioGroup)->addAction(action);
        // With the widget as context, the connection ends when the widget goes. The lambda refers
        // to the sender object itself, not to this TMenuCommands.
        QObject::connect(action, &QAction::triggered, &FWidget,
                         [&sender = FSender, onClick = std::move(command.OnClick)] {
                             CallForUserAct(onClick, &sender);
                         });
    }
    actions.push_back(action);
    // Holds plain pointers to the actions, so it may run only while the widget and its submenus
    // live.
    FRefreshes.push_back(
        [action, separator, caption, checked = std::move(command.Checked),
         state = std::move(command.State), shownCaption = std::move(command.ShownCaption),
         visible = std::move(command.Visible), enabled = std::move(command.Enabled)] {
            const bool shows = !visible || visible();
            action->setVisible(shows);
            if (separator)
                separator->setVisible(shows);
            // A hidden entry is asked nothing more and goes back to its plain caption, dropping
            // any state text from an earlier opening.
            if (!shows) {
                action->setText(caption);
                return;
            }
            if (checked)
                action->setChecked(checked());
            if (enabled)
                action->setEnabled(enabled());
            const QString text = shownCaption ? QString::fromStdString(shownCaption()) : caption;
            const std::string now = state ? state() : std::string();
            // Caption "Log" with the state "paused" shows as "Log (paused)"; an empty state leaves
            // just "Log".
            action->setText(now.empty() ? text
                                        : text + QStringLiteral(" (") + QString::fromStdString(now)
                                              + QLatin1Char(')'));
        });
    return actions;
}

// The refreshes must run first, as the loops below choose entries by the visibility these set.
// Each call adds new separators, so menu should be freshly filled with the standard entries.
void TMenuCommands::fill(QMenu& menu)
{
    for (const auto& refresh : FRefreshes)
        refresh();
    // Taken before anything is inserted, so it stays the first standard entry. In an empty menu it
    // is null, and Qt then appends instead.
    QAction* first = menu.actions().value(0);
    bool aboveShown = false;
    for (QAction* action : FAbove) {
        if (action->isVisible()) {
            menu.insertAction(first, action);
            aboveShown = aboveShown || !action->isSeparator();
        }
    }
    if (aboveShown)
        menu.insertSeparator(first);
    if (!FBelow.empty())
        menu.addSeparator();
    for (QAction* action : FBelow) {
        if (action->isVisible())
            menu.addAction(action);
    }
}
