#pragma once

#include <cstdint>

#include "core/RunObserver.h"

struct RunState;

// When a percent is reported again.
enum class ProgressRule {
    OnChange,  // only when it differs from the last one reported; a figure past 100 is not
    Every,     // every report, changed or not; a figure past 100 reports 0
};

// The one place where a run's progress becomes a percent: `done` of `total`, rounded down,
// checked against nonsense (no total, more done than there is) and reported to the observer.
// `lastShown` is the last percent reported, updated here.
void ShowProgress(RunObserver& observer, ProgressOf what, uint64_t done, uint64_t total,
                  ProgressRule rule, int& lastShown);

// The byte counts of the run back at 0: the start of a transfer or a dump.
void StartTransferProgress(RunState& run);
