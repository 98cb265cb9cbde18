#pragma once

// Where the program keeps what it makes for the user, and showing a folder to the user. Main
// thread; neither raises.

#include <string>

// The program's folder for the user's data: $XDG_DATA_HOME/udpchat, or ~/.local/share/udpchat
// (the application's name set on the application object). Not made by this call.
std::string ProgramDataFolder();

// Asks the desktop to show the folder at path in its file manager. Returns at once; false when
// the desktop has nothing to open it with.
bool ShowFolder(const std::string& path);
