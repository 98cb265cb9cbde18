/*
 * Builds context-menu entries whose callbacks hold references to the objects that own the state. A
 * click changes the owner, and the Checked, State and Visible callbacks ask it afresh, so the menu
 * keeps no copy that could go stale. The log and times choices are applied from the settings when
 * their entries are added and written back after each click; the notification entry only turns its
 * switch and saves nothing here.
 */
#include "app/ConversationMenu.h"

#include "app/ConversationLog.h"
#include "platform/desktop/Notifications.h"
#include "platform/desktop/PrivateFiles.h"
#include "platform/desktop/ProgramFolders.h"
#include "platform/desktop/UserSettings.h"
#include "platform/vcl/components/Exception.h"
#include "platform/vcl/memo/TMemo.h"

#include <optional>
#include <string>
#include <utility>

namespace {

const std::string kKeepLogKey = "Log/KeepALogOfTheConversation";
const std::string kShowTimesKey = "View/ShowTimes";

} // namespace

void AddConversationLogCommands(TMemo& box, TConversationLog& log, TUserSettings& settings)
{
    // With nothing saved the log stays off. A saved choice starts it here, so records are kept
    // without a click.
    log.SetKeeping(settings.Bool(kKeepLogKey).value_or(false));
    TMenuCommand keep;
    keep.Caption = "Keep a Log of the Conversation";
    keep.OnClick = [&log, &settings](TObject*) {
        log.SetKeeping(!log.Keeping());
        // Stores what the log reports after the switch, so the setting follows the state actually
        // reached.
        settings.SetBool(kKeepLogKey, log.Keeping());
    };
    keep.Checked = [&log] { return log.Keeping(); };
    // Switching the log off clears Problem, so this text goes with it.
    keep.State = [&log] { return log.Problem().empty() ? std::string() : "paused: " + log.Problem(); };
    box.AddMenuCommand(std::move(keep));

    TMenuCommand open;
    open.Caption = "Open Log Folder";
    open.OnClick = [&log](TObject*) {
        // The log may not have written a record yet, so the folder is made before it is shown.
        if (std::optional<std::string> problem = PrivateFiles::MakePrivateFolder(log.Folder()))
            throw Exception("Cannot open the log folder \"" + log.Folder() + "\": " + *problem);
        if (!ShowFolder(log.Folder()))
            throw Exception("The desktop has nothing to show the log folder \"" + log.Folder()
                            + "\" with");
    };
    box.AddMenuCommand(std::move(open));
}

void AddShowTimesCommand(TMemo& box, TUserSettings& settings)
{
    box.SetShowTimes(settings.Bool(kShowTimesKey).value_or(false));
    TMenuCommand times;
    times.Caption = "Show Times";
    times.OnClick = [&box, &settings](TObject*) {
        box.SetShowTimes(!box.ShowTimes());
        settings.SetBool(kShowTimesKey, box.ShowTimes());
    };
    times.Checked = [&box] { return box.ShowTimes(); };
    box.AddMenuCommand(std::move(times));
}

void AddReplyCommand(TMemo& box, std::function<void(const TLineSender& sender)> reply)
{
    TMenuCommand command;
    command.Place = TMenuPlace::AboveStandard;
    command.Visible = [&box] { return box.MenuLineSender().has_value(); };
    command.ShownCaption = [&box] {
        const std::optional<TLineSender> sender = box.MenuLineSender();
        return "Reply to " + (sender ? sender->Address : std::string());
    };
    command.OnClick = [&box, reply = std::move(reply)](TObject*) {
        // Without a sender the click does nothing, just as the caption falls back to an empty
        // address.
        if (const std::optional<TLineSender> sender = box.MenuLineSender())
            reply(*sender);
    };
    box.AddMenuCommand(std::move(command));
}

void AddNotifyCommand(TMemo& box, TNotificationSwitch& notifications)
{
    TMenuCommand notify;
    notify.Caption = "Notify When a Message Arrives";
    notify.BeginsGroup = true;
    notify.Checked = [&notifications] { return notifications.Enabled(); };
    notify.OnClick = [&notifications](TObject*) {
        notifications.SetEnabled(!notifications.Enabled());
    };
    box.AddMenuCommand(std::move(notify));
}
