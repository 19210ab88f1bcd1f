#pragma once

#include <cstdint>

class IDisplay;
struct RunState;

// The two bars of a run: page 2's transfer bar (download and dump) and page 3's burn bar, each
// with its percent label.
enum class Bar { Transfer, Burn };

// When a percent is shown again.
enum class ProgressRule {
    OnChange,  // only when it differs from the last one shown; a figure past 100 is not shown
    Every,     // every report, changed or not; a figure past 100 shows as 0
};

// The one place where a run's progress becomes a percent: `done` of `total`, rounded down,
// checked against nonsense (no total, more done than there is) and shown on the bar and its
// label ("37%"). `lastShown` is the bar's last shown percent, updated here.
void ShowProgress(IDisplay& display, Bar bar, uint64_t done, uint64_t total, ProgressRule rule,
                  int& lastShown);

// Moves a progress bar to `percent` and sets its label to the percent followed by "%".
void ReportProgress(IDisplay& display, int barId, int labelId, int percent);

// Puts a bar back to 0 with the label "0%" and the range 0 to 100.
void ResetProgress(IDisplay& display, int barId, int labelId);

// Shows page 2's status line 1010 and its progress bar, at 0, with the byte counts of the run
// back at 0: the start of a transfer or a dump.
void StartTransferProgress(RunState& run);
