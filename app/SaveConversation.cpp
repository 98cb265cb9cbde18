/*
 * Asks for a file name, then hands the conversation's text to the application's background saver.
 * The menu command and its shortcut both lead to SaveConversationAs, and a cancelled dialog ends
 * it with nothing written.
 */
#include "app/SaveConversation.h"

#include "platform/vcl/components/Exception.h"
#include "platform/desktop/FileSave.h"
#include "platform/vcl/application/TApplication.h"
#include "platform/vcl/forms/TForm.h"
#include "platform/vcl/memo/TMemo.h"
#include "platform/vcl/controls/TSaveDialog.h"

#include <string>

void AddSaveConversationCommand(TForm& window, TMemo& box)
{
    TMenuCommand save;
    save.Caption = "Save Conversation As\u2026";
    save.ShortCut = "Ctrl+S";
    save.OnClick = [&window, &box](TObject*) { SaveConversationAs(window, box); };
    box.AddMenuCommand(std::move(save));
}

void SaveConversationAs(TForm& window, TMemo& box)
{
    TSaveDialog dialog;
    dialog.Title = "Save Conversation As";
    dialog.FileName = "conversation.txt";
    dialog.Filter = "Text files (*.txt);;All files (*)";
    if (!dialog.Execute(&window))
        return;
    // Read once the dialog has closed: lines that arrived meanwhile are saved too.
    const std::string path = dialog.FileName;
    // path is copied into the callback, since the dialog is gone by the time the save finishes.
    Application->FileSaver().SaveInBackground(
        path, box.Lines()->Text(), [path](const std::string& error) {
            // An empty error means success. The box is shown only while Application still exists.
            if (!error.empty() && Application)
                Application->ShowException(
                    Exception("Cannot save the conversation to \"" + path + "\": " + error));
        });
}
