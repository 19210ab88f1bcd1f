/*
 * Gives the host name and the per-user data folder, which falls back to the password database and
 * then to the root folder.
 */
#include "core/platform/Machine.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

std::string MachineName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps a final zero even when the name is cut.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string UserDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* user = getpwuid(getuid());
        home = user != nullptr ? user->pw_dir : "/";
    }
    return std::string(home) + "/.local/share";
}
