// Appending to a private file through the host's calls: Qt's files open without O_NONBLOCK (a
// FIFO would hold the writer), make files with the umask's mode, and cannot cut a file back to a
// length after a write that stopped part way.

#include "platform/desktop/AppendFiles.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AppendFiles {

namespace {

constexpr const char* kNotRegular = "it is not a regular file";

std::string systemReason(int error) { return std::system_category().message(error); }

// The end of the folder path's parent: everything before its last '/'.
std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return {};
    return path.substr(0, slash);
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : FFd(fd)
    {
    }
    ~Descriptor()
    {
        if (FFd >= 0)
            static_cast<void>(::close(FFd)); // after an error: its report is already made
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return FFd; }
    // Closes it, returning the system's reason when that failed (a network file system may only
    // report a failed write then).
    std::string close()
    {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0 ? std::string() : systemReason(errno);
    }

private:
    int FFd;
};

// Writes all of bytes; returns the count written and errno of the failure, 0 when all went.
std::pair<std::size_t, int> writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {done, errno};
        if (n == 0)
            return {done, EIO};
        done += static_cast<std::size_t>(n);
    }
    return {done, 0};
}

// Records are joined into writes of about this many bytes.
constexpr std::size_t kChunkBytes = 256 * 1024;

} // namespace

std::optional<std::string> MakePrivateFolder(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? std::nullopt
                                       : std::optional<std::string>("it is not a folder");
    if (errno != ENOENT)
        return systemReason(errno);
    const std::string parent = parentOf(path);
    if (!parent.empty()) {
        if (std::optional<std::string> problem = MakePrivateFolder(parent))
            return problem;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return systemReason(errno);
    // The umask may have taken the owner's own rights; it never adds others'.
    if (::chmod(path.c_str(), 0700) != 0)
        return systemReason(errno);
    return std::nullopt;
}

TAppendResult AppendRecords(const std::string& path, const std::vector<std::string>& records,
                            bool sync)
{
    // Looked at before it is opened, so that no device is ever opened...
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
        return {0, kNotRegular};
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool made = true;
    int raw = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (raw < 0 && errno == EEXIST) {
        made = false;
        raw = ::open(path.c_str(), kFlags);
    }
    if (raw < 0)
        return {0, systemReason(errno)};
    Descriptor fd(raw);
    // ...and again once it is open, in case something else took its place meanwhile.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return {0, systemReason(errno)};
    if (!S_ISREG(opened.st_mode))
        return {0, kNotRegular};
    if (made && ::fchmod(fd.get(), 0600) != 0)
        return {0, systemReason(errno)};

    // Whole records only: a write that stops inside one is cut back to where it began.
    off_t end = opened.st_size;
    std::size_t written = 0;
    std::string chunk;
    for (std::size_t next = 0; next < records.size();) {
        chunk.clear();
        std::size_t last = next;
        while (last < records.size()
               && (chunk.empty() || chunk.size() + records[last].size() <= kChunkBytes))
            chunk += records[last++];
        const auto [done, error] = writeAll(fd.get(), chunk);
        if (error != 0) {
            // Keep the records that went in whole.
            std::size_t kept = 0;
            while (next < last && kept + records[next].size() <= done)
                kept += records[next++].size();
            written = next;
            if (::ftruncate(fd.get(), end + static_cast<off_t>(kept)) != 0)
                return {written, systemReason(errno)};
            return {written, systemReason(error)};
        }
        end += static_cast<off_t>(done);
        next = last;
        written = last;
    }
    if (sync && ::fdatasync(fd.get()) != 0)
        return {written, systemReason(errno)};
    std::string closed = fd.close();
    return {written, std::move(closed)};
}

} // namespace AppendFiles
