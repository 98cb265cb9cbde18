#pragma once

// SIGTERM and SIGINT (a session ending, Ctrl+C in a terminal) end the program through its normal
// close, so that what it still has to write is written, rather than on the spot. A second one
// before the program ends takes the system's default action: a program that does not end can
// still be ended.

#include <functional>

// From the first call on, each of the signals calls close on the main thread, from the event
// loop (never inside the signal). Replaces an earlier close; an empty one makes a signal do
// nothing more (the program is ending) and, before any other call, sets nothing up. Main
// thread; a failure to set this up leaves the signals' default action, said on standard error.
void CloseOnTerminationSignals(std::function<void()> close);
