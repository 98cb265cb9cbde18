#pragma once

// Who holds a local UDP port: the sockets in the system's tables of UDP sockets (IPv4 and IPv6) of
// this computer's network, and the processes of this user that have them open. For telling the
// user why a port is taken; nothing depends on it.

#include <cstdint>
#include <string>
#include <vector>

namespace Winsock {

struct UdpPortHolder {
    bool ipv6 = false;        // an IPv6 socket (which may take the port for IPv4 as well)
    unsigned uid = 0;         // the account the socket belongs to
    bool sameUser = false;    // the account this process runs as
    int pid = 0;              // the process that has it open, 0 when not found (another user's)
    std::string name;         // that process's name, when it was found
    bool sameProgram = false; // that process runs the same program file as this one
};

// The sockets bound to local UDP port port, IPv4 first. Reads the system's tables and, for the
// user's own sockets, the user's own processes; what cannot be read is left out. Any thread;
// blocks for as long as that reading takes (milliseconds).
std::vector<UdpPortHolder> UdpPortHolders(std::uint16_t port);

} // namespace Winsock
