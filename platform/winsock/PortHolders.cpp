// UdpPortHolders from the kernel's tables in /proc, read as files: no host header is needed.

#include "platform/winsock/PortHolders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

namespace Winsock {

namespace {

namespace fs = std::filesystem;

struct TableEntry {
    bool ipv6 = false;
    unsigned uid = 0;
    unsigned long long inode = 0;
};

// The sockets of one table (/proc/net/udp or udp6) bound to port. A line reads
// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...",
// the local address as hex digits, a colon and the port in hex.
void readTable(const char* path, bool ipv6, std::uint16_t port, std::vector<TableEntry>& out)
{
    std::ifstream table(path);
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned uid = 0;
        unsigned long timeout = 0;
        unsigned long long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid
              >> timeout >> inode))
            continue;
        const auto colon = local.rfind(':');
        if (colon != std::string::npos
            && std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
            out.push_back({ipv6, uid, inode});
    }
}

// The real user id of a process, from the "Uid:" line of its status.
std::optional<unsigned> ownerOf(const fs::path& process)
{
    std::ifstream status(process / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned uid = 0;
            if (fields >> uid)
                return uid;
        }
    }
    return std::nullopt;
}

fs::path linkTarget(const fs::path& link)
{
    std::error_code error;
    fs::path target = fs::read_symlink(link, error);
    return error ? fs::path() : target;
}

std::string processName(const fs::path& process)
{
    std::ifstream comm(process / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The processes of user uid that hold each of the sockets, by inode. Another user's descriptors
// cannot be read, so only the user's own processes are looked at.
std::map<unsigned long long, int> ownersOf(const std::vector<TableEntry>& entries, unsigned uid)
{
    std::map<std::string, unsigned long long> wanted;
    for (const TableEntry& entry : entries)
        wanted.emplace("socket:[" + std::to_string(entry.inode) + "]", entry.inode);
    std::map<unsigned long long, int> owners;
    if (wanted.empty())
        return owners;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        if (pid <= 0 || *end != '\0' || ownerOf(process.path()) != uid)
            continue;
        std::error_code fdError;
        for (const fs::directory_entry& fd :
             fs::directory_iterator(process.path() / "fd", fdError)) {
            if (const auto found = wanted.find(linkTarget(fd.path()).string());
                found != wanted.end())
                owners.emplace(found->second, static_cast<int>(pid));
        }
    }
    return owners;
}

} // namespace

std::vector<UdpPortHolder> UdpPortHolders(std::uint16_t port)
{
    std::vector<TableEntry> entries;
    readTable("/proc/net/udp", false, port, entries);
    readTable("/proc/net/udp6", true, port, entries);
    const std::optional<unsigned> me = ownerOf("/proc/self");
    std::vector<TableEntry> mine;
    for (const TableEntry& entry : entries) {
        if (entry.uid == me)
            mine.push_back(entry);
    }
    const auto owners = me ? ownersOf(mine, *me) : std::map<unsigned long long, int>();
    const fs::path ownProgram = linkTarget("/proc/self/exe");

    std::vector<UdpPortHolder> holders;
    for (const TableEntry& entry : entries) {
        UdpPortHolder holder;
        holder.ipv6 = entry.ipv6;
        holder.uid = entry.uid;
        holder.sameUser = entry.uid == me;
        if (const auto owner = owners.find(entry.inode); owner != owners.end()) {
            const fs::path process = fs::path("/proc") / std::to_string(owner->second);
            holder.pid = owner->second;
            holder.name = processName(process);
            holder.sameProgram = !ownProgram.empty() && linkTarget(process / "exe") == ownProgram;
        }
        holders.push_back(std::move(holder));
    }
    return holders;
}

} // namespace Winsock
