// Appending to a private file through the host's calls: Qt's files open without O_NONBLOCK (a
// FIFO would hold the writer), make files with the umask's mode, and cannot cut a file back to a
// length after a write that stopped part way.

#include "platform/desktop/AppendFiles.h"
#include "platform/desktop/FileCalls_p.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AppendFiles {

using FileCalls::Descriptor;
using FileCalls::systemReason;
using FileCalls::writeAll;

namespace {

constexpr const char* kNotRegular = "it is not a regular file";

} // namespace

TAppendResult AppendRecords(const std::string& path, std::string_view bytes,
                            const std::vector<std::size_t>& ends, bool sync)
{
    // Looked at before it is opened, so that no device is ever opened...
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
        return {0, 0, kNotRegular};
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool made = true;
    int raw = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (raw < 0 && errno == EEXIST) {
        made = false;
        raw = ::open(path.c_str(), kFlags);
    }
    if (raw < 0)
        return {0, 0, systemReason(errno)};
    Descriptor fd(raw);
    // ...and again once it is open, in case something else took its place meanwhile.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return {0, 0, systemReason(errno)};
    if (!S_ISREG(opened.st_mode))
        return {0, 0, kNotRegular};
    if (made && ::fchmod(fd.get(), 0600) != 0)
        return {0, 0, systemReason(errno)};

    const auto [done, error] = writeAll(fd.get(), bytes);
    if (error != 0) {
        // Whole records only: the file is cut back to the end of the last one that went in.
        std::size_t written = 0;
        while (written < ends.size() && ends[written] <= done)
            ++written;
        const std::size_t kept = written > 0 ? ends[written - 1] : 0;
        if (::ftruncate(fd.get(), opened.st_size + static_cast<off_t>(kept)) != 0)
            return {written, kept, systemReason(errno)};
        return {written, kept, systemReason(error)};
    }
    if (sync && ::fdatasync(fd.get()) != 0)
        return {ends.size(), bytes.size(), systemReason(errno)};
    return {ends.size(), bytes.size(), fd.close()};
}

} // namespace AppendFiles
