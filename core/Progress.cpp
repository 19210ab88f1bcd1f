#include "core/Progress.h"

#include <string>

#include "core/Display.h"

void ReportProgress(IDisplay& display, int barId, int labelId, int percent) {
    display.SetProgressPosition(barId, percent);
    display.SetControlText(labelId, std::to_string(percent) + "%");
}

void ResetProgress(IDisplay& display, int barId, int labelId) {
    display.SetProgressPosition(barId, 0);
    display.SetControlText(labelId, "0%");
    display.SetProgressRange(barId, 0, 100);
}
