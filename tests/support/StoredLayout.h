#pragma once

// Reads positions out of a stored form layout, so that tests compare the window with the layout
// it was built from instead of with numbers typed again.

#include <QRect>

#include <string_view>

namespace TestSupport {

// Left, Top, Width and Height of the object named name (the form itself or one of its controls),
// as the layout stores them. Throws std::invalid_argument when the layout has no such object or
// the object lacks one of the four.
QRect StoredBounds(std::string_view layout, std::string_view name);

} // namespace TestSupport
