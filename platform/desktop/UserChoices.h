#pragma once

// The user's yes-or-no choices among the settings (UserSettings.h), for callers that speak no
// Qt. Keys are "Section/Key". Main thread; neither raises.

#include <string>

// The stored choice, or fallback when none was stored or it does not read as one.
bool UserChoice(const std::string& key, bool fallback);

// Stores the choice for this run and writes it to the user's configuration.
void SetUserChoice(const std::string& key, bool value);
