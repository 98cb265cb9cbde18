#pragma once

// Folders and files that the program makes for the user (settings, logs): private to the user
// whatever the umask, folders 0700 and files 0600, and never a FIFO or a device written to. Plain
// C++; any thread (the writes belong on a helper thread: they wait for the disk); none raises.
// Each returns the system's reason for a failure ("No space left on device"), or nothing.

#include <optional>
#include <string>

namespace PrivateFiles {

// Makes the folder path and the folders above it that are missing, each 0700. Folders that are
// already there keep their mode: they are the user's.
std::optional<std::string> MakePrivateFolder(const std::string& path);

// Writes bytes to the file path, replacing it whole or not at all: they go to a new file beside
// it (0600 from its creation), which is synced once and then takes the place of the old one. So
// a file that an earlier version left readable by others is 0600 after its next write. Only a
// regular file (through a symbolic link too, which stays) or a name not taken yet is written;
// anything else is left untouched: "it is not a regular file". The folder must exist.
std::optional<std::string> WritePrivateFileWhole(const std::string& path, const std::string& bytes);

// Makes a regular file at path (through a symbolic link too) 0600; nothing at path is no error.
std::optional<std::string> MakeFilePrivate(const std::string& path);

} // namespace PrivateFiles
