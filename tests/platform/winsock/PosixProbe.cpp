/*
 * Asks the kernel directly, through getsockopt, fcntl, the scheduler calls and /proc, how a
 * descriptor or a thread is set up. Self and Threads both fill a ThreadState through stateOf, for
 * the calling thread and for the entries of /proc/self/task. A system call that should succeed but
 * does not is recorded as a non-fatal gtest failure, so the caller still gets a value back,
 * perhaps a default or partly filled one.
 */
#include "tests/platform/winsock/PosixProbe.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace PosixProbe {

namespace {

template <typename T> T get(int fd, int name)
{
    // Zeroed first, so that a failed getsockopt returns zeros and not indeterminate bytes.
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
    // Walking the ids upwards leaves the list sorted, so two threads with the same affinity
    // compare equal with ==.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            processors.push_back(cpu);
    }
    return processors;
}

// False for a thread that ended meanwhile, which has no name left to read.
bool stateOf(pid_t thread, const std::string& task, ThreadState& state)
{
    if (!std::getline(std::ifstream(task + "/comm"), state.name))
        return false;
    // -1 is a valid nice value, so only errno, cleared beforehand, tells it from a failure.
    errno = 0;
    state.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    EXPECT_EQ(errno, 0) << std::strerror(errno);
    state.processors = processorsOf(thread);
    // The class, with the reset-on-fork flag in its high bit.
    state.policy = ::sched_getscheduler(thread);
    EXPECT_GE(state.policy, 0) << std::strerror(errno);
    sched_param param{};
    EXPECT_EQ(::sched_getparam(thread, &param), 0) << std::strerror(errno);
    state.priority = param.sched_priority;
    return true;
}

} // namespace

ThreadState Self()
{
    ThreadState state;
    EXPECT_TRUE(stateOf(::gettid(), "/proc/thread-self", state));
    return state;
}

std::vector<ThreadState> Threads()
{
    std::vector<ThreadState> threads;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        ADD_FAILURE() << "/proc/self/task: " << std::strerror(errno);
        return threads;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        ThreadState state;
        // The dot check comes first because std::stol throws on "." and "..".
        if (entry->d_name[0] != '.'
            && stateOf(static_cast<pid_t>(std::stol(entry->d_name)),
                       "/proc/self/task/" + std::string(entry->d_name), state))
            threads.push_back(state);
    }
    ::closedir(tasks);
    return threads;
}

void ReportErrors(int fd)
{
    const int on = 1;
    EXPECT_EQ(::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0) << std::strerror(errno);
}

void DropErrorQueue(int fd)
{
    char control[512];
    // Each pass takes one queued error. The header is rebuilt every time because recvmsg
    // overwrites msg_controllen, and MSG_DONTWAIT makes an empty queue end the loop with EAGAIN.
    for (;;) {
        msghdr message{};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
    }
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
}

int Read(int fd, Option option)
{
    switch (option) {
    case Option::Broadcast:
        return get<int>(fd, SO_BROADCAST);
    case Option::ReuseAddress:
        return get<int>(fd, SO_REUSEADDR);
    // Linux doubles the size passed to setsockopt and reports the doubled one: within its limits,
    // 8192 reads back as 16384.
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
