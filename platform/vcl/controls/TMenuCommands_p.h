#pragma once

// The commands the program adds to one control's context menu (TMenuCommand.h), private to the
// class library (it includes Qt): the control's widget holds them and has them fill its menu each
// time it opens. Main thread only; no call fails.

#include "platform/vcl/controls/TMenuCommand.h"

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QObject;
class QWidget;
class TObject;

class TMenuCommands {
public:
    // widget: the control's widget, which keeps the commands' actions (its own actions, but for
    // the lines and a submenu's entries) and whose window their keys work in; sender: the
    // control, handed to the commands' OnClick.
    TMenuCommands(QWidget& widget, TObject& sender);

    void add(TMenuCommand command);

    // Reads every command's state, then puts those that show into menu, which holds the
    // control's standard entries: those placed above them before its first entry, with a line
    // under them when any shows, and the others at its end, after a line.
    void fill(QMenu& menu);

private:
    // The actions of command (a line before it when it begins a group), made for menu's radio
    // groups; its refresh is kept.
    std::vector<QAction*> make(TMenuCommand command, QObject& groups);

    QWidget& FWidget;
    TObject& FSender;
    // Children of the widget or of a submenu of theirs: they go with the widget.
    std::vector<QAction*> FAbove;
    std::vector<QAction*> FBelow;
    std::vector<std::function<void()>> FRefreshes;
};
