/*
 * Runs the save dialog through a library hook; no answer or an empty one returns false and leaves
 * FileName unchanged.
 */
#include "platform/vcl/controls/TSaveDialog.h"

#include "platform/vcl/components/TLibraryHooks_p.h"

#include <optional>

bool TSaveDialog::Execute(TForm* owner)
{
    const std::optional<std::string> chosen =
        CallHook<&TLibraryHooks::chooseFileToSave>(*this, owner);
    if (!chosen || chosen->empty())
        return false;
    FileName = *chosen;
    return true;
}
