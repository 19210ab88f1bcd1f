#include "core/Progress.h"

#include <string>

#include "core/Display.h"
#include "core/Ids.h"
#include "core/RunState.h"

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
