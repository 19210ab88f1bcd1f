#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Options.h"

// Offset of the block with this id in the chunk chain of `bytes` from offset 0, or -1.
long BlockOffset(const std::vector<uint8_t>& bytes, uint32_t id);

// The simulated receiver's flash and the download it is taking.
struct ReceiverModel {
    explicit ReceiverModel(const SimOptions& options);

    // The 128-byte block records of the flash's chunk chain, as "version\r" reports them.
    std::vector<std::vector<uint8_t>> BlockRecords() const;
    // Offset of the block with this id in the current flash, or -1.
    long FindBlock(uint32_t id) const;

    // "address": a new layout keeps the boot region and starts at `start`.
    void StartLayout(uint32_t start);
    // Puts bytes at the layout's current position and moves it on by `advance`.
    bool Place(const std::vector<uint8_t>& bytes, uint64_t at, uint64_t advance);
    // The burn: the new layout becomes the flash, erased beyond what was written.
    void CommitLayout();
    // Reboot: the next receiver (a fresh flash) or the same one, with no download pending.
    void Restart(bool fresh);

    std::vector<uint8_t> Flash() const;

    const std::vector<uint8_t> initialFlash;
    std::vector<uint8_t> flash;  // the sim thread's; tests read it through Flash()
    std::vector<uint8_t> layout;
    bool layoutStarted = false;
    uint64_t position = 0;
    uint64_t layoutEnd = 0;
    mutable std::mutex mutex;
};
