#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct RunState;

// The receiver sends its flash in blocks 1024 bytes apart; an erased block (all 0xFF) comes as
// a short blank packet: the marker and its checksum.
inline constexpr uint32_t kDumpBlockSize = 1024;
inline constexpr std::string_view kBlankMarker = "BLANKPCK";

// The answer to one packet: 'O' or 'E', the block number and a checksum over both.
std::array<uint8_t, 9> DumpReply(bool accepted, uint32_t block);

// Asks for the receiver's whole flash and writes it into page 1's dump file, which it closes on
// every way out. 1 only when every block of the flash is in the file. A packet is taken only
// when it covers its whole block; the last one may run past the end of the flash, and only
// the flash's own bytes are written. A block refused 16 times in a row ends the dump. Every
// failure is told in a message, except a dump the operator cancelled.
int ReceiveFlashDump(RunState& run);

// The dump stage: its status lines, progress bar and buttons around ReceiveFlashDump.
int DumpFlash(RunState& run);
