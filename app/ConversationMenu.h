#pragma once

class TConversationLog;
class TMemo;

// "Keep a Log of the Conversation", a check entry in the box's context menu that says "paused"
// and why while the log cannot be written, and "Open Log Folder" beside it. The choice is kept
// in the user's settings and takes effect at once. Main thread; log must outlive the box's menu.
void AddConversationLogCommands(TMemo& box, TConversationLog& log);

// "Show Times", a check entry in the box's context menu, kept in the user's settings: the time
// beside each received line. Main thread.
void AddShowTimesCommand(TMemo& box);
