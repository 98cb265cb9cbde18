#pragma once

#include "platform/vcl/components/TNotifyEvent.h"

#include <functional>
#include <string>
#include <vector>

// Where a command stands in a control's context menu.
enum class TMenuPlace {
    // Below the control's standard entries (Copy, Select All), after a line.
    BelowStandard,
    // Above them, with a line under the commands placed so.
    AboveStandard,
};

// A command the program adds to a control's context menu (TMemo::AddMenuCommand,
// TEdit::AddMenuCommand). The functions marked "asked as the menu opens" run each time the menu
// opens, on the main thread, so the entry shows the state of that moment.
struct TMenuCommand {
    std::string Caption;
    // A key sequence in its portable text form ("Ctrl+S") that runs the command anywhere in the
    // control's window, shown beside the caption; empty for none. Only for an entry of the menu
    // itself, not of a submenu.
    std::string ShortCut;
    // Runs on the main thread with the control as Sender. What it raises is shown by the
    // application object, as for a key handler.
    TNotifyEvent OnClick;
    // Makes the entry a check entry, checked when it returns true; asked as the menu opens.
    // Empty for a plain command.
    std::function<bool()> Checked;
    // A state shown after the caption, in parentheses ("paused: No space left on device"), asked
    // as the menu opens; empty, or returning an empty text, for none.
    std::function<std::string()> State;
    // The caption, asked as the menu opens, in place of Caption; empty for Caption.
    std::function<std::string()> ShownCaption;
    // Whether the entry shows, asked as the menu opens; empty for always.
    std::function<bool()> Visible;
    // Whether the entry can be chosen, asked as the menu opens; empty for always.
    std::function<bool()> Enabled;
    // A line above the entry, which begins a group of its own.
    bool BeginsGroup = false;
    // Check entries of one menu with the same non-empty name are one radio group: they show as
    // radio entries, and choosing one shows the others unchecked.
    std::string RadioGroup;
    TMenuPlace Place = TMenuPlace::BelowStandard;
    // Makes the entry a submenu of these entries; its own OnClick, Checked and ShortCut are then
    // unused.
    std::vector<TMenuCommand> Submenu;
};
