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

// The processors the calling thread may run on, lowest first.
std::vector<int> AllowedProcessors();

// For each of this process's threads named name, the processors it may run on, lowest first.
std::vector<std::vector<int>> ThreadProcessors(const std::string& name);

} // namespace PosixProbe
