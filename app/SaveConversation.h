#pragma once

class TForm;
class TMemo;

// Ctrl+S, and "Save Conversation As…" in the conversation box's context menu, save the box's text
// as UTF-8 to a file the user chooses in the standard dialog. The file is written in the
// background and replaced whole or not at all; a save that fails shows an error box naming the
// file and the system's reason, and the box keeps every line. Main thread.
void AddSaveConversationCommand(TForm& window, TMemo& box);

// The command itself: the dialog, then the save.
void SaveConversationAs(TForm& window, TMemo& box);
