#include "tests/platform/winsock/PosixProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace PosixProbe {

namespace {

template <typename T> T get(int fd, int name)
{
    T value{};
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, name, &value, &size), 0) << std::strerror(errno);
    return value;
}

std::vector<int> processorsOf(pid_t thread)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(thread, sizeof set, &set), 0) << std::strerror(errno);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            processors.push_back(cpu);
    }
    return processors;
}

} // namespace

std::vector<int> AllowedProcessors() { return processorsOf(0); }

std::vector<std::vector<int>> ThreadProcessors(const std::string& name)
{
    std::vector<std::vector<int>> threads;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        ADD_FAILURE() << "/proc/self/task: " << std::strerror(errno);
        return threads;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string comm;
        // A thread that ended meanwhile has no name left to read, and is no longer one of them.
        if (!std::getline(std::ifstream("/proc/self/task/" + std::string(entry->d_name) + "/comm"),
                          comm)
            || comm != name)
            continue;
        threads.push_back(processorsOf(static_cast<pid_t>(std::stol(entry->d_name))));
    }
    ::closedir(tasks);
    return threads;
}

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
