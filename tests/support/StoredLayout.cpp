/*
 * Walks a text layout once, line by line, keeping a stack of the objects that are open, and
 * collects whole-number properties that stand directly inside the wanted object. The rectangle is
 * built only after all four keys have been found. The stack and the map hold views into the
 * caller's text, not copies, so that text must stay alive and unchanged during the call.
 */
#include "tests/support/StoredLayout.h"

#include <charconv>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace TestSupport {

namespace {

// Carriage returns count as blanks, so a layout with CRLF line ends reads the same as one with LF.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

QRect StoredBounds(std::string_view layout, std::string_view name)
{
    // The objects being read, innermost last; only lines directly inside the wanted one count.
    std::vector<std::string_view> open;
    std::map<std::string_view, int> bounds;
    bool found = false;
    while (!layout.empty()) {
        const auto end = layout.find('\n');
        const std::string_view line = trimmed(layout.substr(0, end));
        // A last line without a newline leaves an empty view, which ends the loop.
        layout = end == std::string_view::npos ? std::string_view() : layout.substr(end + 1);

        if (line.starts_with("object ")) {
            const std::string_view header = line.substr(7);
            // "object Edit1: TEdit" gives "Edit1". Without a colon find returns npos, and the
            // whole rest of the line is the name.
            open.push_back(trimmed(header.substr(0, header.find(':'))));
            found = found || open.back() == name;
        } else if (line == "end") {
            // Reading stops at the end of the first object of that name, so a later one cannot
            // overwrite its values.
            if (!open.empty() && open.back() == name)
                break;
            if (!open.empty())
                open.pop_back();
        } else if (!open.empty() && open.back() == name) {
            const auto equals = line.find('=');
            if (equals == std::string_view::npos)
                continue;
            const std::string_view value = trimmed(line.substr(equals + 1));
            int number = 0;
            const auto [rest, error] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            // The number must fill the whole value: "120" is stored, while "12.5" or a quoted text
            // is passed over.
            if (error == std::errc() && rest == value.data() + value.size())
                bounds[trimmed(line.substr(0, equals))] = number;
        }
    }
    if (!found)
        throw std::invalid_argument("the layout has no object " + std::string(name));
    for (const std::string_view key : {"Left", "Top", "Width", "Height"}) {
        if (!bounds.contains(key))
            throw std::invalid_argument(std::string(name) + " has no stored " + std::string(key));
    }
    return {bounds["Left"], bounds["Top"], bounds["Width"], bounds["Height"]};
}

} // namespace TestSupport
