#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "core/RunObserver.h"

// What page 1 had chosen when a run last started, kept for the next start of the wizard: the
// port, the mode, the file and the upgrade type. The type belongs to the file as it was then:
// it is given back only while the file is unchanged (same size and time of change).
struct RememberedChoice {
    int portIndex = 0;
    RunMode mode = RunMode::Download;
    std::string file;
    int typeIndex = -1;
    std::string typeText;  // the type's words, checked again at the restore
    // The file as it was: another size, time of change or file under the same name (a copy
    // moved over it) is another file.
    uint64_t fileSize = 0;
    int64_t fileChanged = 0;  // nanoseconds of the file's time of change
    uint64_t fileNumber = 0;  // its inode
    bool verify = false;      // each receiver's flash read back after its burn
    bool sound = false;       // a sound when a receiver is done or needs a hand
};

// $XDG_CONFIG_HOME/keyupgrade/wizard.ini (~/.config/keyupgrade/wizard.ini by default).
QString DefaultChoicePath();
std::optional<RememberedChoice> LoadChoice(const QString& path);
void SaveChoice(const QString& path, const RememberedChoice& choice);
