#pragma once

// Files that the program reads or replaces only when they are what they claim to be: a regular
// file. A FIFO, a device or a folder at the path is never opened for writing, never replaced and
// never read, so nobody can make the window wait on one. Any thread; none raises.

#include <cstddef>
#include <optional>
#include <string>

namespace RegularFiles {

struct TReadResult {
    enum class TStatus {
        Read,       // bytes holds the whole file
        Missing,    // nothing at the path (or a symbolic link to nothing)
        NotRegular, // a FIFO, a device, a folder...
        TooLarge,   // longer than the limit
        Failed,     // error holds the system's reason
    };
    TStatus Status = TStatus::Failed;
    std::string Bytes;
    std::string Error;
};

// Reads the whole file at path (symbolic links followed) when it is a regular file of at most
// maxBytes. It is opened without blocking and checked again on the open descriptor, so a FIFO
// put in its place meanwhile is refused too, and nothing past maxBytes + 1 is read.
TReadResult ReadSmallRegularFile(const std::string& path, std::size_t maxBytes);

// Why a new file may not be put at path, or nothing when it may: nothing is there yet, or a
// regular file (also through a symbolic link). Anything else: "it is not a regular file".
std::optional<std::string> ReplaceProblem(const std::string& path);

} // namespace RegularFiles
