#include "platform/vcl/components/TLibraryHooks_p.h"

#include <utility>

namespace {

TLibraryHooks& installed()
{
    static TLibraryHooks hooks;
    return hooks;
}

} // namespace

const TLibraryHooks& InstalledHooks() { return installed(); }

void InstallHooks(TLibraryHooks hooks) { installed() = std::move(hooks); }
