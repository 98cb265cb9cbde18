#pragma once

#include <chrono>
#include <functional>

namespace TestSupport {

using namespace std::chrono_literals;

// Dispatches the main thread's events until condition holds or the deadline passes; returns
// whether it held. Waits for events instead of spinning.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 5000ms);

// Dispatches whatever is pending now, and whatever arrives within window.
void PumpFor(std::chrono::milliseconds window);

} // namespace TestSupport
