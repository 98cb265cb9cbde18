// The class library's only use of the host's file calls: Qt's files open without O_NONBLOCK,
// and an open for reading waits on a FIFO until a writer comes.

#include "platform/desktop/RegularFiles.h"
#include "platform/desktop/FileCalls_p.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFiles {

using FileCalls::Descriptor;
using FileCalls::systemReason;

namespace {

TReadResult status(TReadResult::TStatus status, std::string error = {})
{
    TReadResult result;
    result.Status = status;
    result.Error = std::move(error);
    return result;
}

} // namespace

TReadResult ReadSmallRegularFile(const std::string& path, std::size_t maxBytes)
{
    using TStatus = TReadResult::TStatus;
    // Looked at before it is opened, so that no device is ever opened...
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return errno == ENOENT ? status(TStatus::Missing)
                               : status(TStatus::Failed, systemReason(errno));
    if (!S_ISREG(before.st_mode))
        return status(TStatus::NotRegular);
    // ...and again once it is open, in case something else took its place meanwhile.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT ? status(TStatus::Missing)
                               : status(TStatus::Failed, systemReason(errno));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return status(TStatus::Failed, systemReason(errno));
    if (!S_ISREG(opened.st_mode))
        return status(TStatus::NotRegular);
    if (static_cast<unsigned long long>(opened.st_size) > maxBytes)
        return status(TStatus::TooLarge);
    TReadResult result;
    result.Status = TStatus::Read;
    // One byte beyond the limit tells a file that grew since fstat.
    result.Bytes.resize(maxBytes + 1);
    std::size_t got = 0;
    while (got < result.Bytes.size()) {
        const ssize_t n = ::read(fd.get(), result.Bytes.data() + got, result.Bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return status(TStatus::Failed, systemReason(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > maxBytes)
        return status(TStatus::TooLarge);
    result.Bytes.resize(got);
    return result;
}

std::optional<std::string> ReplaceProblem(const std::string& path)
{
    struct stat target {};
    // A path that cannot be looked at is left to the write, which reports the system's reason.
    if (::stat(path.c_str(), &target) != 0 || S_ISREG(target.st_mode))
        return std::nullopt;
    return "it is not a regular file";
}

} // namespace RegularFiles
