#pragma once

#include <functional>
#include <memory>
#include <string>

// Called on the main thread when a save has ended: error is empty when the file was written,
// else the system's reason ("Permission denied").
using TFileSaved = std::function<void(const std::string& error)>;

// Writes bytes to the file path, replacing it whole or not at all: the bytes go to a new file
// beside it, which takes its place only once they are all on the disk, so a failed write leaves
// an earlier file as it was. Only a regular file (a symbolic link to one is written through) or
// a name that does not exist yet is written; anything else (a FIFO, a device) is left untouched
// and the result is "it is not a regular file". Returns the system's reason for a failure
// ("No space left on device"), empty when the file was written. Any thread; blocks until the
// bytes are on the disk.
std::string WriteFileWhole(const std::string& path, const std::string& bytes);

// Files saved with WriteFileWhole on a thread of the saver's own, so that the window keeps
// answering however large the file or slow the disk. The application object holds the one the
// program uses. Main thread only.
class TFileSaver {
public:
    TFileSaver();
    // Waits for the save under way, whose done then runs no more; the saves waiting behind it
    // are dropped.
    ~TFileSaver();
    TFileSaver(const TFileSaver&) = delete;
    TFileSaver& operator=(const TFileSaver&) = delete;

    // Saves bytes to path. Saves run one after another in the order asked; done runs for each on
    // the main thread from the event loop, never inside this call. Does not fail itself.
    void SaveInBackground(std::string path, std::string bytes, TFileSaved done);

private:
    struct Queue;
    std::unique_ptr<Queue> FQueue;
};
