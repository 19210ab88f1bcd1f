#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/Failure.h"
#include "core/RunObserver.h"

class DumpFile;
struct RunState;

// The receiver sends its flash in blocks 1024 bytes apart; an erased block (all 0xFF) comes as
// a short blank packet: the marker and its checksum.
inline constexpr uint32_t kDumpBlockSize = 1024;
inline constexpr std::string_view kBlankMarker = "BLANKPCK";

// The answer to one packet: 'O' or 'E', the block number and a checksum over both.
std::array<uint8_t, 9> DumpReply(bool accepted, uint32_t block);

// What one read of the receiver's whole flash is for: the dump into a file, or the check of
// the flash after a burn. The packets, replies, refusals and limits are the same for both.
struct FlashRead {
    ProgressOf progress = ProgressOf::Dump;
    std::string_view failureStart = "Dump flash error";  // how its messages begin
    // The receiver announced its size, before the first block.
    std::function<StageResult(uint32_t total)> start;
    // An accepted block: `length` bytes of the flash at `offset`, all within the total.
    std::function<StageResult(const uint8_t* bytes, size_t length, uint64_t offset)> take;
    // What a failure's message adds for the operator (what became of the file); may be empty.
    std::function<std::string()> details;
};

// "dump": asks for the receiver's whole flash and hands over every block it accepts; the read
// is whole once every block below the total has come. A packet is taken only when it covers its
// whole block; the last one may run past the end of the flash, and only the flash's own bytes are
// handed over. A header no packet can have is refused at once. 16 refusals in a row, or 30 s
// without a new block, end the read. Every failure is told in a message, except a read the operator
// stopped.
StageResult ReceiveFlash(RunState& run, const FlashRead& read);

// Asks for the receiver's whole flash and writes it into page 1's dump file. 1 only when every
// block of the flash is in the file, which then takes its name; on every other way out the file
// goes and whatever was under the name stays.
StageResult ReceiveFlashDump(RunState& run, DumpFile& target);

// What a dump that did not end whole left of the operator's file, for its message.
std::string DumpLeftAlone(const RunState& run);

// The dump stage: its status lines, progress bar and buttons around ReceiveFlashDump.
StageResult DumpFlash(RunState& run, DumpFile& target);
