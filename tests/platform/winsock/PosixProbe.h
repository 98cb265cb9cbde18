#pragma once

// Reads a descriptor's state straight from the system, to check what the sockets layer did to
// it. Kept in its own file because the system's socket headers define macros with the same names
// as the layer's constants.

namespace PosixProbe {

enum class Option { Broadcast, ReuseAddress, SendBuffer, LingerOn, LingerSeconds };

// The option's value as the system reports it; fails the running test if it cannot be read.
int Read(int fd, Option option);

bool IsOpen(int fd);
bool IsCloseOnExec(int fd);

} // namespace PosixProbe
