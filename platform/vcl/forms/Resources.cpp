/*
 * Maps names to data in one table for the whole program, created on first use and therefore ready
 * even during static initialization.
 */
#include "platform/vcl/forms/Resources.h"

#include <map>
#include <string>

namespace {

std::map<std::string, std::string_view, std::less<>>& resources()
{
    static std::map<std::string, std::string_view, std::less<>> registered;
    return registered;
}

} // namespace

void RegisterResource(std::string_view name, std::string_view data)
{
    // Replaces an earlier entry of that name. Only the view is stored, so the data must outlive
    // its use.
    resources()[std::string(name)] = data;
}

std::optional<std::string_view> FindResource(std::string_view name)
{
    auto it = resources().find(name);
    if (it == resources().end())
        return std::nullopt;
    return it->second;
}
