#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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
    int shortBlock = -1;        // the packet holds only the first half of the block, the first time
    int badBlock = -1;          // a wrong checksum every time this block is sent
    int noiseFromPacket = -1;   // from this request on, noise: a header announcing about 2 GiB,
                                // then 512 random bytes
    bool paddedLastBlock = false;  // the last block goes as a whole 1024-byte packet, 0xFF past
                                   // the end of the flash
    std::vector<uint32_t> order;   // send the blocks in this order; empty: 0, 1, 2, ...
};

// Faults of a download. Frames are counted by their place in the receiver's whole life (0 for
// the first frame it takes), commands by their word ("address", "move", "transfer", "burn").
struct DownloadFaults {
    std::string answerX;        // this command is answered 'X' instead of 'O', once
    std::string noAnswer;       // this command gets no answer at all, once
    std::string garbleCommand;  // this command's echo of byte garbleByte (1-based) is wrong, once
    int garbleByte = 0;
    std::vector<int> refuseFrames;  // these frames are answered 'E' ...
    int refuseTimes = 1;            // ... this many times each
    int xFrame = -1;                // this frame is answered 'X'
    int silentFromFrame = -1;       // no answer to this frame and after

    enum class InfoReply { Good, WrongChecksum, LittleEndianChecksum, TooLong, TooShort };
    InfoReply infoReply = InfoReply::Good;

    // What the burn sends after its 'O', in place of its own progress; empty: the real thing.
    // The new layout is committed only when the script sends "F".
    std::vector<std::string> burnScript;

    // The first burn answers "F" but leaves the flash wrong. Blocks are named by their id in
    // the new layout; a block the layout does not hold is left alone.
    std::optional<uint32_t> flipByteInBlock;  // one byte of this block is inverted ...
    uint32_t flipByteAt = 200;                // ... this many bytes from the block's start
    std::optional<uint32_t> unwrittenBlock;   // this block is left erased (all 0xFF)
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

    // The receiver's flash: its blocks are the chunk chain from offset 0 (an image loaded at
    // offset 0 describes itself). Shorter than the flash type's size: the rest is erased. A dump
    // reports its size as it is, a multiple of 1024 or not.
    std::vector<uint8_t> flash;
    uint8_t flashType = 5;    // 2 MiB
    uint8_t slaveStatus = 0;  // non-zero: the receiver's code is damaged
    // After "reboot\r" the next receiver is on the line, with the flash above, not the one
    // just burned.
    bool freshAfterReboot = false;

    DumpFaults dump;
    DownloadFaults download;
};
