#pragma once

class IDisplay;

// Moves a progress bar to `percent` and sets its label to the percent followed by "%".
void ReportProgress(IDisplay& display, int barId, int labelId, int percent);

// Puts a bar back to 0 with the label "0%" and the range 0 to 100.
void ResetProgress(IDisplay& display, int barId, int labelId);

struct RunState;

// Shows page 2's status line 1010 and its progress bar, at 0, with the byte counts of the run
// back at 0: the start of a transfer or a dump.
void StartTransferProgress(RunState& run);
