#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class Console;

// What the download exchanges saw, for tests and the program's log.
struct DownloadStats {
    std::atomic<int> framesAccepted{0};
    std::atomic<int> framesRefused{0};
    std::atomic<int> abandoned{0};  // transfers left on "TIXE_DMC"
    std::atomic<int> burns{0};      // layouts committed to the flash
    std::atomic<int> reboots{0};

    // Each command line as it arrived, without its "\r": "address 65536", "move 1234 0", ...
    std::vector<std::string> Commands() const {
        std::lock_guard lock(mutex);
        return commands;
    }
    void AddCommand(std::string line) {
        std::lock_guard lock(mutex);
        commands.push_back(std::move(line));
    }

    mutable std::mutex mutex;
    std::vector<std::string> commands;
};

// "address", "move", "transfer", "transferraw", "burn\r" and "reboot\r".
void AddDownloadExchanges(Console& console, DownloadStats& stats);
