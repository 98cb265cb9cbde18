#pragma once

// What a host-name lookup found: the system resolver's answer, or a stand-in's that a test
// installs with Winsock::Testing::SetResolver.

#include <array>
#include <string>
#include <vector>

namespace Winsock {

struct ResolveResult {
    int error = 0;                   // 0, or a lookup error number such as WSAHOST_NOT_FOUND
    std::string name;                // the canonical name
    std::vector<unsigned> addresses; // IPv4 addresses in network byte order
    std::vector<std::array<unsigned char, 16>> addresses6 = {}; // IPv6, for an IPv6 lookup
};

} // namespace Winsock
