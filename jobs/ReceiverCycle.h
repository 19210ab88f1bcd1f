#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/DumpFile.h"
#include "core/Failure.h"
#include "core/RunObserver.h"
#include "jobs/CycleRecord.h"
#include "jobs/Jobs.h"
#include "records/RecordSink.h"

struct RunState;

struct CycleSettings {
    // From the reboot to the next knock: the receiver restarts, or the operator swaps it.
    std::chrono::milliseconds nextReceiverPause{6000};
    // From Back on the burn page after a failed burn to the source page.
    std::chrono::milliseconds failedBurnPause{8000};
    // Receivers to serve before the cycle ends by itself; 0: until it is stopped.
    int receivers = 0;
    // After a failed receiver, wait for the next one (the same pause, then the knock) instead
    // of ending: an unattended bench where one bad receiver must not stop the rest.
    bool keepGoing = false;
};

// How a stop is asked for.
enum class StopKind {
    Cancel,     // the operator's Cancel: refused while the receiver burns or reboots
    Interrupt,  // Ctrl-C: during a burn the burn completes and the receiver is rebooted first
    Now,        // ends everything at once: a second Ctrl-C, log-out, the window being destroyed
};

enum class StopAnswer { Stopped, Refused, Deferred };

// What the cycle is doing. Verifying: the flash is read back after the burn, before the
// reboot; a stop ends it as it ends a dump.
enum class CyclePhase { Idle, Working, Burning, Verifying, Rebooting, Pausing, Ended };

// The unattended cycle of the bench: page 2 comes up, the job waits for a receiver and loads
// it (or dumps its flash), page 3 comes up for the burn, the receiver is rebooted, and after a
// pause the next receiver is served, without the operator. It runs on a thread of its own and
// tells everything to the run's observer; the front ends only pass on what the operator
// does. Its thread is always joined.
class ReceiverCycle {
  public:
    explicit ReceiverCycle(RunState& run, CycleSettings settings = {});
    ~ReceiverCycle();
    ReceiverCycle(const ReceiverCycle&) = delete;
    ReceiverCycle& operator=(const ReceiverCycle&) = delete;

    // Where each receiver's record goes, from the next Start on; null keeps none.
    void SetRecordSink(RecordSink* sink) { records_ = sink; }

    // Serves receivers in the choice's mode; an upload dumps into `dumpTarget`, which the cycle
    // then owns. The first receiver is announced before this returns; the job runs on the
    // cycle's thread.
    void Start(DumpFile dumpTarget = {});
    // Back on the burn page after a failed burn: the receiver is rebooted (a closed port sends
    // nothing), and page 1 comes up after the pause.
    void BackFromBurnPage();
    // Finish on the burn page: while the receiver burns, is read back or reboots, the cycle
    // ends once it is through; in the pause after a good load the cycle ends at once.
    void FinishFromBurnPage();
    // Next in the pause after a receiver: the next one is knocked for at once. False, and
    // nothing done, outside the pause.
    bool KnockNow();

    // The operator's cancel and every other stop take this one road: the receiver in a
    // transfer is told to leave it ("TIXE_DMC"), a dump is abandoned, the port is closed, and
    // the cycle's thread ends. Call Join() afterwards.
    StopAnswer RequestStop(StopKind kind);
    // Waits for the cycle's thread to end.
    void Join();

    bool Running() const;
    CyclePhase Phase() const;
    // False from the end of the data until the reboot: the receiver must not be interrupted.
    bool CancelAllowed() const;

  private:
    void Serve();
    void ServeBack();
    bool Enter(CyclePhase phase);
    bool EnterVerify();
    void SetPhase(CyclePhase phase);
    void Report(int number, JobResult result, std::chrono::system_clock::time_point started,
                std::chrono::steady_clock::time_point start, uint64_t sent, uint64_t received,
                std::string rebootWarning, std::optional<bool> verified);
    void End(CycleEnd end);
    CycleEnd StopEnd() const;
    void Launch(void (ReceiverCycle::*procedure)());

    RunState& run_;
    const CycleSettings settings_;
    mutable std::mutex mutex_;
    CyclePhase phase_ = CyclePhase::Idle;
    bool stopping_ = false;        // a stop has been asked for
    bool endAfterReboot_ = false;  // Ctrl-C during the burn: end once the receiver is rebooted
    // Finished (or the window's close) while the receiver burns: end once it is through.
    bool finishAfterReceiver_ = false;
    CycleEnd stopEnd_ = CycleEnd::Interrupted;
    bool running_ = false;
    bool backOnly_ = false;
    RecordSink* records_ = nullptr;
    DumpFile dumpTarget_;  // an upload's file, until its dump uses it up
    ImageSummary image_;   // read when the cycle starts, for the records
    std::string host_;
    std::thread thread_;
};

// The cycle turns to receiver `number`: the observer hears of it, and no transfer is open.
void AwaitReceiver(RunState& run, int number);
