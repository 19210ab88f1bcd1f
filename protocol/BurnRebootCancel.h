#pragma once

struct RunState;

// "burn\r": the receiver writes the new layout into its flash and reports its progress.
int BurnCommand(RunState& run);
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
// Cancel during a dump needs nothing beyond closing the port.
int OnCancelDump(RunState& run);
