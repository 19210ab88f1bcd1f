#pragma once

#include <cstdint>
#include <string>

struct RunState;

// "burn\r": the receiver writes the new layout into its flash and reports its progress.
int BurnCommand(RunState& run);
// A progress report's kilobytes ("B" and 4 of its 6 bytes): blanks, a sign, then digits up to
// the first other byte; no digits read as 0. Any bytes at all may come.
long ParseKilobytes(const uint8_t* text, int length);
// The address of an error report's 8 bytes (after its "E"): bytes 2 to 7, up to a NUL.
std::string BurnErrorAddress(const uint8_t* report);
// The stage: page 3's progress bar and result text around BurnCommand.
int BurnFlash(RunState& run);

// "reboot\r", then the port is closed. 0 (port left open) when the receiver did not echo it.
int RebootReceiver(RunState& run);

// The operator cancelled while block data was being sent: the job is stopped for good, its
// port operation in progress returns, and the receiver is told to leave the transfer.
int OnCancelJob(RunState& run);
// The operator's cancel in download mode: the job is stopped for good, and the receiver is told
// to leave a transfer exactly when it is in one, however short the moment: from its acceptance
// of "transfer" or "transferraw" until the answer to the last frame.
int CancelTransfer(RunState& run);
