#pragma once

#include <chrono>
#include <functional>

namespace TestSupport {

using namespace std::chrono_literals;

// Dispatches the main thread's events until condition holds or the deadline passes; returns
// whether it held. Waits for events instead of spinning.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 5000ms);

// Posts a marker event and dispatches events until it has come: every Qt event posted before it
// has then been dispatched, so "nothing happened" needs no waiting for a clock. Returns whether the
// marker came before the deadline.
bool PumpUpToFence(std::chrono::milliseconds deadline = 5000ms);

} // namespace TestSupport
