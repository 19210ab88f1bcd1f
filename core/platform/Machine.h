#pragma once

#include <string>

// The machine's name, as the records give it; empty when the system does not say.
std::string MachineName();

// The folder where this user's programs keep their own data: $XDG_DATA_HOME or ~/.local/share on
// Linux, %LOCALAPPDATA% on Windows.
std::string UserDataFolder();
