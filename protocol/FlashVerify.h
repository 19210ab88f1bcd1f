#pragma once

#include "core/Failure.h"

struct RunState;

// After a good burn and before the reboot: reads the receiver's flash back ("dump", as an upload
// does, into memory, never into a file) and checks it against what the load put there: the
// blocks sent from the image byte for byte, the blocks the receiver kept or moved by the id,
// version and checksum it reported before the load, and the chain of blocks from offset 0 with
// every block's checksum. Needs the run's plan and the receiver's blocks, which it leaves as
// they are. A flash that differs fails with FailureKind::Mismatch and a message that names the
// block and the first offset that differs.
StageResult VerifyFlash(RunState& run);
