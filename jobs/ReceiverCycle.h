#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/Failure.h"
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

enum class ReceiverResult { Loaded, Dumped, Failed, Cancelled };

// How one receiver's run ended, for the summaries and the records.
struct ReceiverReport {
    int number = 0;  // 1 for the first receiver of the cycle
    ReceiverResult result = ReceiverResult::Failed;
    Failure failure;  // stage, kind and text when it failed or was cancelled
    // A loaded receiver that did not echo "reboot": its flash is burned, but it did not
    // restart, and the operator must switch it off and on. Empty when it rebooted.
    std::string rebootWarning;
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point finished;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    double seconds = 0;
    // Why the receiver's record could not be kept, for the operator's warning; empty when it
    // was, or when no records are kept.
    std::string recordWarning;
};

// Why the cycle ended.
enum class CycleEnd {
    Served,         // every receiver asked for was served (or the one dump was made)
    Failed,         // a receiver failed: the operator goes Back (or the command line ends)
    Cancelled,      // the operator cancelled
    Interrupted,    // stopped from outside: Ctrl-C, the window closing, log-out
    BurnAbandoned,  // stopped at once during a burn: the receiver goes on burning alone
};

// How a stop is asked for.
enum class StopKind {
    Cancel,     // the operator's Cancel: refused while the receiver burns or reboots
    Interrupt,  // Ctrl-C: during a burn the burn completes and the receiver is rebooted first
    Now,        // ends everything at once: a second Ctrl-C, log-out, the window being destroyed
};

enum class StopAnswer { Stopped, Refused, Deferred };

// What the cycle is doing.
enum class CyclePhase { Idle, Working, Burning, Rebooting, Pausing, Ended };

// The unattended cycle of the bench: page 2 comes up, the job waits for a receiver and loads
// it (or dumps its flash), page 3 comes up for the burn, the receiver is rebooted, and after a
// pause the next receiver is served, without the operator. It runs on a thread of its own and
// shows everything through the run's display; the front ends only pass on what the operator
// does. Its thread is always joined.
class ReceiverCycle {
  public:
    struct Hooks {
        // Called on the cycle's thread when a receiver's run has ended.
        std::function<void(const ReceiverReport&)> receiverEnded;
        // Called on the cycle's thread as its last act.
        std::function<void(CycleEnd)> ended;
    };

    explicit ReceiverCycle(RunState& run, CycleSettings settings = {}, Hooks hooks = {});
    ~ReceiverCycle();
    ReceiverCycle(const ReceiverCycle&) = delete;
    ReceiverCycle& operator=(const ReceiverCycle&) = delete;

    // Where each receiver's record goes, from the next Start on; null keeps none.
    void SetRecordSink(RecordSink* sink) { records_ = sink; }

    // Serves receivers in page 1's mode. Page 2 comes up before this returns; the job runs on
    // the cycle's thread.
    void Start();
    // Back on the burn page after a failed burn: the receiver is rebooted (a closed port sends
    // nothing), and page 1 comes up after the pause.
    void BackFromBurnPage();
    // Finish on the burn page: in the pause after a good load the cycle ends at once; after a
    // failed burn the receiver is rebooted if the port is still open.
    void FinishFromBurnPage();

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
    void SetPhase(CyclePhase phase);
    void Report(int number, JobResult result, std::chrono::system_clock::time_point started,
                std::chrono::steady_clock::time_point start, uint64_t sent, uint64_t received,
                std::string rebootWarning);
    void End(CycleEnd end);
    CycleEnd StopEnd() const;
    void Launch(void (ReceiverCycle::*procedure)());

    RunState& run_;
    const CycleSettings settings_;
    const Hooks hooks_;
    mutable std::mutex mutex_;
    CyclePhase phase_ = CyclePhase::Idle;
    bool stopping_ = false;        // a stop has been asked for
    bool endAfterReboot_ = false;  // Ctrl-C during the burn: end once the receiver is rebooted
    CycleEnd stopEnd_ = CycleEnd::Interrupted;
    bool running_ = false;
    bool backOnly_ = false;
    RecordSink* records_ = nullptr;
    ImageSummary image_;  // read when the cycle starts, for the records
    std::string host_;
    std::thread thread_;
};

// Page 2's activation: every status line hidden, the dump's text on line 1010, only Cancel on.
void ActivateTransferPage(RunState& run);
// Page 3's activation: every button off while the receiver burns, the heading shown.
void ActivateBurnPage(RunState& run);
