// The commands the program adds to the memo's context menu, which its widget keeps.

#include "platform/vcl/memo/TMemo.h"

#include "platform/vcl/memo/TMemoWidget_p.h"

#include <utility>

void TMemo::AddMenuCommand(TMenuCommand command)
{
    if (auto* widget = static_cast<TMemoWidget*>(Widget()))
        widget->menuCommands().add(std::move(command));
}
