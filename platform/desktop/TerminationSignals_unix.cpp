// A signal handler may do next to nothing: it writes a byte into a pipe that the event loop
// watches, and the loop does the rest.

#include "platform/desktop/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

int wakeUp[2] = {-1, -1};

std::function<void()>& closeProgram()
{
    static std::function<void()> close;
    return close;
}

void signalled(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up: losing this byte loses nothing. (A cast to void does
    // not quiet the hardened build's unused-result check; a named result does.)
    [[maybe_unused]] const ssize_t written = ::write(wakeUp[1], &byte, 1);
    errno = saved;
}

bool install()
{
    if (::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier =
        new QSocketNotifier(wakeUp[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(wakeUp[0], bytes, sizeof bytes) > 0) {
        }
        if (closeProgram())
            closeProgram()();
    });
    struct sigaction action {};
    action.sa_handler = signalled;
    sigemptyset(&action.sa_mask);
    // Once only: a second signal meets the default action.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace

void CloseOnTerminationSignals(std::function<void()> close)
{
    const bool clearing = !close;
    closeProgram() = std::move(close);
    // Clearing sets nothing up: a process that never asked keeps the signals' own action.
    if (clearing)
        return;
    static const bool installed = install();
    if (!installed) {
        std::fprintf(stderr, "%s: SIGTERM and SIGINT end the program at once: %s\n",
                     qPrintable(QCoreApplication::applicationName()), std::strerror(errno));
        std::fflush(stderr);
    }
}
