#pragma once

// Resources compiled into the program (the stored layouts of its forms), by name.

#include <optional>
#include <string_view>

void RegisterResource(std::string_view name, std::string_view data);
std::optional<std::string_view> FindResource(std::string_view name);
