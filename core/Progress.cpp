#include "core/Progress.h"

#include <string>

#include "core/Display.h"
#include "core/Ids.h"
#include "core/RunState.h"

void ShowProgress(IDisplay& display, Bar bar, uint64_t done, uint64_t total, ProgressRule rule,
                  int& lastShown) {
    const int barId = bar == Bar::Burn ? ids::kBurnBar : ids::kTransferBar;
    const int labelId = bar == Bar::Burn ? ids::kBurnPercent : ids::kTransferPercent;
    // Divided first where the product could overflow: a done count near 2^64 is nonsense anyway.
    const uint64_t percent =
        total == 0 ? 101 : (done <= UINT64_MAX / 100 ? done * 100 / total : 101);
    if (rule == ProgressRule::Every) {
        lastShown = percent > 100 ? 0 : static_cast<int>(percent);
        ReportProgress(display, barId, labelId, lastShown);
        return;
    }
    // A figure past 100 means the totals were wrong: show nothing new rather than nonsense.
    if (percent > 100 || static_cast<int>(percent) == lastShown) return;
    lastShown = static_cast<int>(percent);
    ReportProgress(display, barId, labelId, lastShown);
}

void ReportProgress(IDisplay& display, int barId, int labelId, int percent) {
    display.SetProgressPosition(barId, percent);
    display.SetControlText(labelId, std::to_string(percent) + "%");
}

void ResetProgress(IDisplay& display, int barId, int labelId) {
    display.SetProgressPosition(barId, 0);
    display.SetControlText(labelId, "0%");
    display.SetProgressRange(barId, 0, 100);
}

void StartTransferProgress(RunState& run) {
    run.display.ShowControl(ids::kDownloadLine, true);
    run.display.ShowControl(ids::kTransferBar, true);
    run.display.ShowControl(ids::kTransferPercent, true);
    ResetProgress(run.display, ids::kTransferBar, ids::kTransferPercent);
    run.bytesDone = 0;
    run.progressPercent = 0;
}
