/*
 * Gives the computer's name, empty when the call fails. Also gives a per-user data folder: the
 * first non-empty of three environment variables, or else the current folder.
 */
#include "core/platform/Machine.h"

#include <windows.h>

#include <cstdlib>

std::string MachineName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

std::string UserDataFolder() {
    for (const char* variable : {"LOCALAPPDATA", "APPDATA", "USERPROFILE"}) {
        const char* folder = std::getenv(variable);
        if (folder != nullptr && folder[0] != '\0') return folder;
    }
    return ".";
}
