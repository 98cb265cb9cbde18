#pragma once

// For tests of what uses the user's settings: each test loads from a configuration folder of its
// own (XDG_CONFIG_HOME) after forgetting what an earlier one loaded or set.

namespace UserSettingsTesting {

// Forgets every value; the next call of UserSettings.h loads the file again.
void Forget();

} // namespace UserSettingsTesting
