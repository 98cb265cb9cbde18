#include "tests/support/SlowLink.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace TestSupport {

namespace {

// Room for many thousand small datagrams and bursts of the largest ones, so the queue never drops.
const char* const kQueueArguments = " burst 64kb limit 64mb";

} // namespace

bool SlowLink::InPrivateNamespace()
{
    // The namespaces that tests make for themselves have loopback and nothing else.
    struct if_nameindex* const interfaces = ::if_nameindex();
    if (!interfaces)
        return false;
    bool onlyLoopback = true;
    for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i)
        onlyLoopback = onlyLoopback && std::strcmp(i->if_name, "lo") == 0;
    ::if_freenameindex(interfaces);
    return onlyLoopback;
}

SlowLink::SlowLink(const std::string& rate)
{
    if (!InPrivateNamespace())
        throw std::runtime_error(
            "a slow link is made only in a network namespace of the test's own");
    Tc("replace", rate);
}

SlowLink::~SlowLink()
{
    // The namespace goes with the test anyway; a failure here changes nothing that matters.
    static_cast<void>(std::system("tc qdisc del dev lo root >/dev/null 2>&1"));
}

void SlowLink::SetRate(const std::string& rate)
{
    Tc("change", rate);
    // The queue looks at its new rate only when it next runs, which at a crawl may be many
    // seconds away; one more datagram makes it run now.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket for the nudge failed");
    sockaddr_in nobody{};
    nobody.sin_family = AF_INET;
    nobody.sin_port = htons(kNobodysPort);
    nobody.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool sent =
        ::sendto(fd, "n", 1, 0, reinterpret_cast<const sockaddr*>(&nobody), sizeof nobody) == 1;
    ::close(fd);
    if (!sent)
        throw std::runtime_error("the nudge was not sent");
}

void SlowLink::Tc(const std::string& verb, const std::string& rate)
{
    const std::string command =
        "tc qdisc " + verb + " dev lo root tbf rate " + rate + kQueueArguments + " 2>&1";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + command);
}

} // namespace TestSupport
