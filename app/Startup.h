#pragma once

#include <functional>

// Runs the program's start-up steps under the entry's two handlers: an exception of the class
// library's family is shown as it is; anything else is shown as an exception with an empty
// message. Either way the program then ends normally, so the result is always 0.
int RunGuarded(const std::function<void()>& steps);
