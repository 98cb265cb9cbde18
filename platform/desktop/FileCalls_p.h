#pragma once

// The host's file calls that the desktop services' files share: the system's reason for an errno,
// a file descriptor closed when it goes, and a write loop. Private to the desktop services; no
// host header here, so that a file including it brings in no host macros.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace FileCalls {

// The system's words for errno error.
std::string systemReason(int error);

// Owns an open file descriptor (or a negative one, owning nothing).
class Descriptor {
public:
    explicit Descriptor(int fd)
        : FFd(fd)
    {
    }
    // Closes it if close() was not called, its result not looked at: either the file was only
    // read, or an error is already being reported. Whoever must know whether the data went calls
    // close().
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return FFd; }
    // Closes it, returning the system's reason when that failed (a network file system may only
    // report a failed write then), empty when it went.
    std::string close();

private:
    int FFd;
};

// Writes all of bytes to fd, going on after EINTR and after a short write (a disk filling up:
// the next call gives the reason); returns the count written and errno of the failure, 0 when all
// went (EIO when a write took nothing without saying why).
std::pair<std::size_t, int> writeAll(int fd, std::string_view bytes);

} // namespace FileCalls
