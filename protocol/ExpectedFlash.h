#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RunState;

// One block of the receiver's new flash, where the load put it.
struct ExpectedBlock {
    uint64_t offset = 0;  // where it begins in the flash
    uint32_t id = 0;
    std::string name;
    // Sent from the image: the flash holds `length` bytes of the image from `imageStart`, byte
    // for byte.
    bool sent = false;
    uint64_t imageStart = 0;
    uint64_t length = 0;
    // Kept or moved by the receiver: its header still carries the id, the version and the
    // checksum that the receiver reported before the load.
    uint32_t crc = 0;
    std::array<uint8_t, 16> version{};
};

// What the receiver's flash must hold after a good burn: the blocks of the plan, or the whole
// image from offset 0, in the order of their offsets, and the image they came from.
struct ExpectedFlash {
    std::vector<ExpectedBlock> blocks;
    std::shared_ptr<const std::vector<uint8_t>> image;
};

// Taken from the run's plan, the receiver's blocks and the image, before the lists are freed.
ExpectedFlash ExpectFlash(const RunState& run);

// Checks a flash read back: every expected block where the load put it, then the chain of
// blocks from offset 0, whole, with every block's checksum right. Empty when the flash holds
// what was loaded; otherwise the operator's message, which names the block and the first
// offset that differs.
std::string CheckFlash(const ExpectedFlash& expected, const std::vector<uint8_t>& flash);
