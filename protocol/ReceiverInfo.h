#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/RunState.h"

// The receiver's answer to "version\r": flash type, slave status and its block records.
inline constexpr int kInfoReplyLimit = 6400;  // the longest body a receiver may send
inline constexpr int kBlockRecordSize = 128;
// Two bytes of flash type and slave status, and at least the boot block's record.
inline constexpr int kInfoReplyShortest = 2 + kBlockRecordSize;

// Flash size in bytes for a flash-type byte; 0 for a type no receiver has.
uint32_t FlashSizeForType(uint8_t flashType);

// 1 when two 16-byte version fields hold the same text, up to their NUL or their end.
int VersionsEqual(const char* first, const char* second);

// True when the version text names the R7406F main chip.
bool MainChipIsR7406F(const char* version);

// The block records of a reply body (after the two leading bytes), one row each.
std::vector<ReceiverBlock> ParseBlockRecords(const uint8_t* body, int length);

// Asks the receiver for its information, checks it and decides whether the chosen image may go
// into this receiver. 1 when it may.
StageResult RequestReceiverInfo(RunState& run);
// The second half of RequestReceiverInfo: the reply's body of `length` bytes and the checksum
// that came with it, as the receiver sent them (nothing of them is trusted), checked and taken
// into the run. 1 when the image may go into this receiver.
StageResult TakeInformationReply(RunState& run, const uint8_t* body, int length, uint32_t crc);

// The stage: status lines, the damaged-slave rule and the upgrade plan.
StageResult CollectReceiverInfo(RunState& run);
