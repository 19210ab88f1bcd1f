#pragma once

#include <cstdint>
#include <string>

#include "core/Failure.h"

struct RunState;

// "burn\r": the receiver writes the new layout into its flash and reports its progress.
StageResult BurnCommand(RunState& run);
// A progress report's kilobytes ("B" and 4 of its 6 bytes): blanks, a sign, then digits up to
// the first other byte; no digits read as 0. Any bytes at all may come.
long ParseKilobytes(const uint8_t* text, int length);
// The address of an error report's 8 bytes (after its "E"): bytes 2 to 7, up to a NUL.
std::string BurnErrorAddress(const uint8_t* report);
// The stage: the burn's start, progress and end around BurnCommand.
StageResult BurnFlash(RunState& run);

// "reboot\r", then the port is closed. A receiver that did not echo it (or a closed port) fails
// the reboot, and the port is left as it was.
StageResult RebootReceiver(RunState& run);

// Tells a receiver in a transfer to leave it ("TIXE_DMC", after a whole frame); a receiver that
// is not in one hears nothing. The job sends nothing more on the port.
void TellToLeaveTransfer(RunState& run);

// Every stop's first half, from any thread and without waiting: the job is stopped for good and
// its wait on the line is cut short, unless the receiver's answer that tells whether it is in a
// transfer is on its way (the job ends once it has it).
void InterruptRun(RunState& run);
// The second half, on the job's thread once the job has returned: a receiver in a transfer is
// told to leave it ("TIXE_DMC", after a whole frame, in download mode only), exactly when it
// is in one; then the port closes.
void EndStoppedRun(RunState& run);
