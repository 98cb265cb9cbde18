#include "tests/platform/winsock/PosixProbe.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace PosixProbe {

namespace {

template <typename T> T get(int fd, int name)
{
    T value{};
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, name, &value, &size), 0) << std::strerror(errno);
    return value;
}

} // namespace

int Read(int fd, Option option)
{
    switch (option) {
    case Option::Broadcast:
        return get<int>(fd, SO_BROADCAST);
    case Option::ReuseAddress:
        return get<int>(fd, SO_REUSEADDR);
    case Option::SendBuffer:
        return get<int>(fd, SO_SNDBUF);
    case Option::LingerOn:
        return get<linger>(fd, SO_LINGER).l_onoff;
    case Option::LingerSeconds:
        return get<linger>(fd, SO_LINGER).l_linger;
    }
    ADD_FAILURE() << "unknown option";
    return -1;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool IsCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    EXPECT_NE(flags, -1) << std::strerror(errno);
    return flags != -1 && (flags & FD_CLOEXEC) != 0;
}

} // namespace PosixProbe
