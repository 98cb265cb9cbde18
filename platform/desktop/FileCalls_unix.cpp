// The shared host file calls (FileCalls_p.h).

#include "platform/desktop/FileCalls_p.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace FileCalls {

std::string systemReason(int error) { return std::system_category().message(error); }

Descriptor::~Descriptor()
{
    if (FFd >= 0)
        static_cast<void>(::close(FFd));
}

std::string Descriptor::close()
{
    const int fd = FFd;
    // Given up before the call, even if closing fails, so that the destructor cannot close a
    // number the system may have reused.
    FFd = -1;
    return ::close(fd) == 0 ? std::string() : systemReason(errno);
}

std::pair<std::size_t, int> writeAll(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {done, errno};
        // Without this, a write that takes nothing would repeat forever.
        if (n == 0)
            return {done, EIO};
        // Of 10 bytes with 4 taken, the next write starts at offset 4 and offers 6.
        done += static_cast<std::size_t>(n);
    }
    return {done, 0};
}

} // namespace FileCalls
