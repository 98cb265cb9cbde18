#pragma once

// Private files that only grow, a record at a time (a log), written on a thread of their own so
// that neither a slow nor a full disk makes the window wait. Folders made for them are 0700 and
// files made 0600, whatever the umask. Only a regular file (also through a symbolic link) is
// ever opened: a FIFO or a device in a file's place is left alone. Folders are made with
// PrivateFiles::MakePrivateFolder.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace AppendFiles {

struct TAppendResult {
    // How many records, from the first, are whole in the file, and their bytes.
    std::size_t Written = 0;
    std::size_t WrittenBytes = 0;
    // Empty when all were written (and synced when asked), else the system's reason.
    std::string Error;
};

// Appends records to the regular file at path (made 0600 when new): bytes holds them one after
// another, ends[i] is where record i ends. Each record is in the file whole or not at all: a
// write that fails part way (a full disk) is cut back to the last whole record. With sync, the
// file is on the disk when it returns. Any thread; blocks on the disk; never raises.
TAppendResult AppendRecords(const std::string& path, std::string_view bytes,
                            const std::vector<std::size_t>& ends, bool sync);

} // namespace AppendFiles

// Appends records to files in one folder on a thread of its own: they are on their way within
// kGatherTime of being handed over, in the order handed over. While a write fails, the writer is
// paused: the records wait (at most maxWaitingBytes of them), it tries again every kRetryEvery,
// and it goes on by itself once a write succeeds. Made, used and destroyed on the main thread;
// its thread touches nothing of the caller's.
class TAppendFileWriter {
public:
    static constexpr std::chrono::milliseconds kGatherTime{200};
    static constexpr std::chrono::milliseconds kRetryEvery{1000};

    // Called on the main thread from the event loop, never inside a call of the writer's:
    // problem is why writing paused ("/home/u/.local/share/udpchat/logs/2026-12-17.log: No space
    // left on device"), empty once it goes on again.
    using TStateChanged = std::function<void(const std::string& problem)>;

    TAppendFileWriter(std::string folder, std::size_t maxWaitingBytes, TStateChanged stateChanged);
    // Close, when it was not called.
    ~TAppendFileWriter();
    TAppendFileWriter(const TAppendFileWriter&) = delete;
    TAppendFileWriter& operator=(const TAppendFileWriter&) = delete;

    // Hands record over to be appended to the file fileName of the folder. False, and the record
    // is dropped, when it would take the records waiting past maxWaitingBytes. Main thread.
    bool Append(const std::string& fileName, std::string record);

    // Writes what waits (one more try when paused), syncs every file written, and ends the
    // thread; blocks until then. Returns how many records could not be written and why, empty
    // when none. Later Appends are dropped. Main thread.
    std::string Close();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
