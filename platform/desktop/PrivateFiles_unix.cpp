// Qt's files are made with the umask's mode and its folders with 0777 & ~umask: for what only the
// user should read, the system's calls are made here with the modes that say so.

#include "platform/desktop/PrivateFiles.h"
#include "platform/desktop/FileCalls_p.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

using FileCalls::systemReason;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Where the bytes go: the file a symbolic link names, so that the link stays a link.
std::optional<std::string> resolvedTarget(const std::string& path, std::string& target)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return systemReason(errno);
        target = path; // nothing there, or a link to nothing: a new file at path
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode))
        return "it is not a regular file";
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return systemReason(errno);
    target = resolved;
    return std::nullopt;
}

} // namespace

std::optional<std::string> MakePrivateFolder(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? std::nullopt
                                       : std::optional<std::string>(systemReason(ENOTDIR));
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        if (std::optional<std::string> problem = MakePrivateFolder(path.substr(0, slash)))
            return problem;
    if (::mkdir(path.c_str(), kFolderMode) != 0) {
        if (errno == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return std::nullopt; // made meanwhile by someone else: theirs
        return systemReason(errno);
    }
    // The umask may only take bits away; a folder of ours is 0700 whatever it is.
    if (::chmod(path.c_str(), kFolderMode) != 0)
        return systemReason(errno);
    return std::nullopt;
}

std::optional<std::string> WritePrivateFileWhole(const std::string& path, const std::string& bytes)
{
    std::string target;
    if (std::optional<std::string> problem = resolvedTarget(path, target))
        return problem;
    const std::size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    std::string temporary = folder + "/." + target.substr(slash + 1) + ".XXXXXX";
    // mkostemp makes it 0600 and O_EXCL: nobody else's file is written, and no one can read it.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return systemReason(errno);
    const auto fail = [&](int error) {
        static_cast<void>(::close(fd));             // failing anyway: its result changes nothing
        static_cast<void>(::unlink(temporary.c_str())); // the same
        return std::optional<std::string>(systemReason(error));
    };
    if (::fchmod(fd, kFileMode) != 0)
        return fail(errno);
    if (const int error = FileCalls::writeAll(fd, bytes).second; error != 0)
        return fail(error);
    // The one sync: the data must be on the disk before the name points at it.
    if (::fdatasync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        static_cast<void>(::unlink(temporary.c_str())); // failing anyway
        return systemReason(error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        static_cast<void>(::unlink(temporary.c_str())); // failing anyway
        return systemReason(error);
    }
    return std::nullopt;
}

std::optional<std::string> MakeFilePrivate(const std::string& path)
{
    // Looked at first, so that no device is ever opened.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(systemReason(errno));
    if (!S_ISREG(before.st_mode))
        return "it is not a regular file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? std::nullopt : std::optional<std::string>(systemReason(errno));
    struct stat status {};
    std::optional<std::string> problem;
    if (::fstat(fd, &status) != 0)
        problem = systemReason(errno);
    else if (!S_ISREG(status.st_mode))
        problem = "it is not a regular file";
    else if ((status.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0)
        problem = systemReason(errno);
    static_cast<void>(::close(fd)); // opened for reading only: nothing is lost if close fails
    return problem;
}

} // namespace PrivateFiles
