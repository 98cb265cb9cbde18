#pragma once

class TConversationLog;
class TMemo;
class TUserSettings;

// "Keep a Log of the Conversation", a check entry in the box's context menu that says "paused"
// and why while the log cannot be written, and "Open Log Folder" beside it. The choice is kept
// in settings and takes effect at once. Main thread; log and settings must outlive the box's menu.
void AddConversationLogCommands(TMemo& box, TConversationLog& log, TUserSettings& settings);

// "Show Times", a check entry in the box's context menu, kept in settings: the time beside each
// received line. Main thread; settings must outlive the box's menu.
void AddShowTimesCommand(TMemo& box, TUserSettings& settings);
