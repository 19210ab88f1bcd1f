#include "core/Progress.h"

#include "core/RunState.h"

void ShowProgress(RunObserver& observer, ProgressOf what, uint64_t done, uint64_t total,
                  ProgressRule rule, int& lastShown) {
    // Divided first where the product could overflow: a done count near 2^64 is nonsense anyway.
    const uint64_t percent =
        total == 0 ? 101 : (done <= UINT64_MAX / 100 ? done * 100 / total : 101);
    if (rule == ProgressRule::Every) {
        lastShown = percent > 100 ? 0 : static_cast<int>(percent);
    } else {
        // A figure past 100 means the totals were wrong: report nothing rather than nonsense.
        if (percent > 100 || static_cast<int>(percent) == lastShown) return;
        lastShown = static_cast<int>(percent);
    }
    observer.OnProgress(ProgressEvent{what, done, total, lastShown});
}

void StartTransferProgress(RunState& run) {
    run.bytesDone = 0;
    run.progressPercent = 0;
}
