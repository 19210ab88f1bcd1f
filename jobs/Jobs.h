#pragma once

class DumpFile;
struct RunState;

// How a job ended.
enum class JobResult { Succeeded, Failed, Stopped };

// The download job up to the burn: waits for a receiver, reads what it holds, plans and sends
// the data. On failure page 2 shows its failure text with Back and Cancel, the port is closed
// and the run's lists are freed; a stopped job leaves the pages as they are.
JobResult LoadReceiver(RunState& run);
// The rest of the download job, with page 3 up: the burn. On success the port stays open for
// the reboot, and the run's lists stay for a verify when one follows.
JobResult BurnReceiver(RunState& run, bool verifyNext = false);
// After a good burn and before the reboot: the receiver's flash is read back and checked
// against what was loaded. On failure the port is closed and the receiver is left as it is,
// not rebooted, so that it can be loaded again at once. The run's lists are freed either way.
JobResult VerifyReceiver(RunState& run);
// The dump job: waits for a receiver and reads its flash into `target`, which the operator's
// choice created; the target is used up either way.
JobResult DumpJob(RunState& run, DumpFile& target);
