/*
 * Asks the system, not the component, which port is bound; an endpoint without a usable descriptor
 * gives -1, so it differs from an unbound socket's 0.
 */
#include "tests/udp/EndpointFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace TestSupport {

int BoundPort(const TNMUDP& endpoint)
{
    const int fd = Winsock::Testing::DescriptorOf(endpoint.Socket());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<::sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

} // namespace TestSupport
