// The plain loop that a stream's cost is measured against, as a process of its own: a datagram
// socket bound to 127.0.0.1:PORT, then poll and recv for every datagram, until SIGTERM. It prints
// "ready" once bound, and at its end how many datagrams it took in.
//
// Usage: bench_plain_loop PORT

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
volatile sig_atomic_t gStop = 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    struct sigaction stop {};
    stop.sa_handler = [](int) { gStop = 1; };
    (void)sigaction(SIGTERM, &stop, nullptr); // cannot fail for a valid signal
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("plain_loop: socket");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    long received = 0;
    char buffer[2048];
    while (!gStop) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) <= 0)
            continue; // a signal, most likely the one that ends the loop
        if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
            ++received;
    }
    std::printf("received %ld\n", received);
    return 0;
}
