#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Faults of the flash dump. Blocks are counted by their number; -1 turns a fault off.
struct DumpFaults {
    int corruptBlock = -1;      // a wrong data checksum the first time this block is sent
    int badBlankBlock = -1;     // a blank marker with a wrong checksum, the first time
    int missingByteBlock = -1;  // the packet stops one payload byte short, the first time
    int oversizeBlock = -1;     // the packet claims (and sends) 2048 bytes, the first time
    int pastEndBlock = -1;      // the packet is numbered past the end of the flash, the first time
    int silentFromPacket = -1;  // no answer to this request (0 for the first "H") and after
    std::vector<uint32_t> order;  // send the blocks in this order; empty: 0, 1, 2, ...
};

// How the simulated receiver behaves, and which faults it shows.
struct SimOptions {
    // Pace every byte sent and received at this line speed (11 bits a byte); 0 does not pace.
    int baud = 0;
    // Start switched off; PowerOn() switches it on. An off receiver hears nothing.
    bool startOff = false;
    // Stay silent for this long after start, as a receiver that is still powering up.
    std::chrono::milliseconds powerOnDelay{0};
    // Wait this long before each echo, as a console that answers late.
    std::chrono::microseconds answerDelay{0};
    // Echo byte k (1-based) of the second comtest text wrongly, for the first `garbleTimes`
    // handshakes. 0: never.
    int garbleSecondTextByte = 0;
    int garbleTimes = 1;
    // Write every byte on the line to this file; empty: none.
    std::string transcriptPath;

    // The receiver's flash as the dump reads it.
    std::vector<uint8_t> flash;
    DumpFaults dump;
};
