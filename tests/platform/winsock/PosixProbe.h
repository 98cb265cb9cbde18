#pragma once

// Reads a descriptor's or a thread's state straight from the system, to check what the sockets
// layer did to it. Kept in its own file because the system's socket headers define macros with the
// same names as the layer's constants.

#include <string>
#include <vector>

namespace PosixProbe {

enum class Option { Broadcast, ReuseAddress, SendBuffer, LingerOn, LingerSeconds };

// The option's value as the system reports it; fails the running test if it cannot be read.
int Read(int fd, Option option);

bool IsOpen(int fd);
bool IsCloseOnExec(int fd);

// What the scheduler was told about a thread.
struct ThreadState {
    std::string name;
    int nice = 0;
    std::vector<int> processors; // those it may run on, lowest first
    int policy = 0;   // the scheduling class, the reset-on-fork flag included
    int priority = 0; // the real-time priority
};

// The calling thread's.
ThreadState Self();

// Each of this process's threads'.
std::vector<ThreadState> Threads();

// Has the kernel report errors such as an ICMP port unreachable on the socket, unconnected too.
// It also keeps each in the socket's error queue, which polls as an error until it is read.
void ReportErrors(int fd);
// Reads the socket's error queue empty.
void DropErrorQueue(int fd);

} // namespace PosixProbe
