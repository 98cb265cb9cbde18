#pragma once

// The hooks in force (TLibraryHooks.h), private to the class library. The application object
// installs them (TApplication.cpp); the classes below it only read them. Main thread only.

#include "platform/vcl/components/TLibraryHooks.h"

const TLibraryHooks& InstalledHooks();
void InstallHooks(TLibraryHooks hooks);
