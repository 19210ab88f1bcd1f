#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Failure.h"

class DumpFile;
struct RunState;

// The receiver sends its flash in blocks 1024 bytes apart; an erased block (all 0xFF) comes as
// a short blank packet: the marker and its checksum.
inline constexpr uint32_t kDumpBlockSize = 1024;
inline constexpr std::string_view kBlankMarker = "BLANKPCK";

// The answer to one packet: 'O' or 'E', the block number and a checksum over both.
std::array<uint8_t, 9> DumpReply(bool accepted, uint32_t block);

// Asks for the receiver's whole flash and writes it into page 1's dump file. 1 only when every
// block of the flash is in the file, which then takes its name; on every other way out the file
// goes and whatever was under the name stays. A packet is taken only when it covers its whole
// block; the last one may run past the end of the flash, and only the flash's own bytes are
// written. A header no packet can have is refused at once. 16 refusals in a row, or 30 s
// without a new block, end the dump. Every failure is told in a message, except a dump the
// operator cancelled.
StageResult ReceiveFlashDump(RunState& run, DumpFile& target);

// What a dump that did not end whole left of the operator's file, for its message.
std::string DumpLeftAlone(const RunState& run);

// The dump stage: its status lines, progress bar and buttons around ReceiveFlashDump.
StageResult DumpFlash(RunState& run, DumpFile& target);
