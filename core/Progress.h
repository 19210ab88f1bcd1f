#pragma once

class IDisplay;

// Moves a progress bar to `percent` and sets its label to the percent followed by "%".
void ReportProgress(IDisplay& display, int barId, int labelId, int percent);

// Puts a bar back to 0 with the label "0%" and the range 0 to 100.
void ResetProgress(IDisplay& display, int barId, int labelId);
