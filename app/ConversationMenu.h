#pragma once

#include <functional>

class TConversationLog;
class TMemo;
class TNotificationSwitch;
class TUserSettings;
struct TLineSender;

// "Keep a Log of the Conversation", a check entry in the box's context menu that says "paused"
// and why while the log cannot be written, and "Open Log Folder" beside it. The choice is kept
// in settings and takes effect at once. Main thread; log and settings must outlive the box's menu.
void AddConversationLogCommands(TMemo& box, TConversationLog& log, TUserSettings& settings);

// "Show Times", a check entry in the box's context menu, kept in settings: the time beside each
// received line. Main thread; settings must outlive the box's menu.
void AddShowTimesCommand(TMemo& box, TUserSettings& settings);

// "Reply to ADDRESS", first in the box's context menu when it opens on a line that has a sender:
// calls reply with that sender. Main thread.
void AddReplyCommand(TMemo& box, std::function<void(const TLineSender& sender)> reply);

// "Notify When a Message Arrives", a check entry in a group of its own at the end of the box's
// context menu: it shows and turns notifications (Notifications.h). Main thread; notifications
// must outlive the box's menu.
void AddNotifyCommand(TMemo& box, TNotificationSwitch& notifications);
