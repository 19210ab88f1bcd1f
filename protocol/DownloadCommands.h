#pragma once

#include <cstdint>
#include <vector>

#include "core/Failure.h"

struct RunState;

// Block data goes to the receiver in frames of this size, each followed by its checksum.
inline constexpr int kFrameSize = 1024;

// "address": where the data that follows begins in the receiver's flash.
StageResult SendAddressCommand(RunState& run);

// "move": the receiver keeps its block `receiverRow` and moves it to the current position.
StageResult MoveBlock(RunState& run, int receiverRow, uint32_t size);
// "transfer": block `fileRow` of the image, in frames.
StageResult TransferBlock(RunState& run, int fileRow);
// "transferraw": the whole image file from flash offset 0, in frames.
StageResult TransferWholeImage(RunState& run);

// The stage: the whole image, or the plan row by row, with page 2's progress.
StageResult DownloadBlocks(RunState& run);
