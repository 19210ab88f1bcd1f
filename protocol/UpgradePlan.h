#pragma once

#include <cstdint>
#include <vector>

#include "core/Failure.h"

struct RunState;

// 0 when the image's blocks and the receiver's agree (the boot block aside); 1 when their
// numbers differ, 2 when an id differs, 3 when a block's offset to the next differs.
int CompareBlockLists(const RunState& run);

// Lays out the receiver's new flash: which of its blocks it keeps and which come from the
// image, with the byte totals the progress bars divide by. 1 when the plan fits the flash both
// behind the receiver's boot block and behind the start address that "address" will send.
StageResult BuildPlan(RunState& run);

// Where each row of the plan begins in the receiver's new flash: row 0, the receiver's boot
// block, stays at 0; the others follow one another from where "address" starts the layout,
// each taking its size (its length + 16 when the size is 0).
std::vector<uint64_t> PlanOffsets(const RunState& run);
