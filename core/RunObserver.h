#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Failure.h"

// What a run tells whoever watches it, in the receiver's terms: which stage starts and how it
// ends, how far the data, the burn or the dump has got, notices for the operator, the one
// question, and how each receiver and the cycle ended. The wizard, the command line, the
// station and the tests each turn these into what they show. A job calls them from its own
// thread; an implementation carries each over to its user interface in order without making
// the job wait (a window's thread never waits for the job either). Only Ask waits, for the
// answer or a stop.

// Download: an image into receivers. Upload: a receiver's flash into a file (the dump).
enum class RunMode { Download, Upload };

enum class StageStep {
    Started,    // the stage begins (its line comes up)
    Waiting,    // the stage waits for the world (a port that went away); `note` says for what
    Succeeded,  // the stage is done
    Failed,     // the job ended with this stage's failure (`failure`); not sent for a stop
};

struct StageEvent {
    Stage stage = Stage::None;
    StageStep step = StageStep::Started;
    std::string note;  // what a Waiting stage waits for
    Failure failure;   // why a Failed stage failed
};

// What a progress figure measures: the data sent, the receiver's burn (bytes it wrote), the
// flash read back into a file, or the flash read back to be checked after the burn.
enum class ProgressOf { Data, Burn, Dump, Verify };

struct ProgressEvent {
    ProgressOf what = ProgressOf::Data;
    uint64_t done = 0;
    uint64_t total = 0;
    int percent = 0;  // the figure to show, 0 to 100
};

enum class NoticeLevel { Plain, Stop, Warning, Information };

// The caption of the application's own notices.
inline constexpr std::string_view kApplicationName = "keyupgrade";

// Whose notice it is: the stage's (captioned by the stage, "Error") or the application's
// (captioned by the application's name).
enum class MessageOwner { Sheet, Application };

struct Notice {
    std::string text;
    std::string caption;
    NoticeLevel level = NoticeLevel::Plain;
    MessageOwner owner = MessageOwner::Sheet;
    // Why it happened, in the system's words (for example why a port could not be opened);
    // shown beside the text, never in place of it. Empty when there is nothing more to say.
    std::string details;
};

struct Question {
    std::string text;
    std::string caption;
    // The answer may stand for every receiver of the run (the block lists differ alike on a
    // bench of one model): a front end may offer to keep it.
    bool forEveryReceiver = false;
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
    // Whether the flash read back after the burn held what was loaded; empty when no verify was
    // asked for this receiver or it never came to a verdict.
    std::optional<bool> verified;
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point finished;
    uint64_t bytesSent = 0;
    uint64_t bytesReceived = 0;
    double seconds = 0;
    // Why the receiver's record could not be kept, for the operator's warning; empty when it
    // was, or when no records are kept.
    std::string recordWarning;
    // The receiver answered the knock. A run that ended before (a port that would not open,
    // an image that changed, a stop while waiting) served no receiver, and is not counted as
    // one.
    bool answered = false;
};

// Why the cycle ended.
enum class CycleEnd {
    Served,         // every receiver asked for was served (or the one dump was made)
    Failed,         // a receiver failed: the operator goes Back (or the command line ends)
    Cancelled,      // the operator cancelled
    Interrupted,    // stopped from outside: Ctrl-C, the window closing, log-out
    BurnAbandoned,  // stopped at once during a burn: the receiver goes on burning alone
};

class RunObserver {
  public:
    virtual ~RunObserver() = default;

    // The cycle turns to receiver `number` (1 for the first): it waits for it to answer.
    virtual void OnReceiverAwaited(int /*number*/, RunMode /*mode*/) {}
    virtual void OnStage(const StageEvent& /*event*/) {}
    virtual void OnProgress(const ProgressEvent& /*event*/) {}
    virtual void OnNotice(const Notice& /*notice*/) {}
    // A yes/no question; true for Yes. A question that AbandonQuestions() ends answers No.
    virtual bool Ask(const Question& /*question*/) { return false; }
    // A receiver's run has ended; called before the cycle turns to the next one.
    virtual void OnReceiverEnded(const ReceiverReport& /*report*/) {}
    // The receiver has been served; the next one is knocked for in `in` (the time to switch
    // this one off and connect the next), unless the operator asks for it sooner.
    virtual void OnNextReceiverDue(std::chrono::milliseconds /*in*/) {}
    // The cycle's last act.
    virtual void OnCycleEnded(CycleEnd /*end*/) {}
    // After a failed burn and its pause, the operator chooses again (the wizard's first page).
    virtual void OnChoiceAgain() {}
    // The run is being stopped: a question or notice waiting for the operator ends at once (a
    // question as No), now and until the next run starts. Callable from any thread.
    virtual void AbandonQuestions() {}
    virtual void ResumeQuestions() {}
};

// Passes every event on to another observer; a watcher that only wants a few overrides those
// and calls the base.
class ForwardingObserver : public RunObserver {
  public:
    explicit ForwardingObserver(RunObserver& next) : next_(next) {}

    void OnReceiverAwaited(int number, RunMode mode) override {
        next_.OnReceiverAwaited(number, mode);
    }
    void OnStage(const StageEvent& event) override { next_.OnStage(event); }
    void OnProgress(const ProgressEvent& event) override { next_.OnProgress(event); }
    void OnNotice(const Notice& notice) override { next_.OnNotice(notice); }
    bool Ask(const Question& question) override { return next_.Ask(question); }
    void OnReceiverEnded(const ReceiverReport& report) override { next_.OnReceiverEnded(report); }
    void OnNextReceiverDue(std::chrono::milliseconds in) override { next_.OnNextReceiverDue(in); }
    void OnCycleEnded(CycleEnd end) override { next_.OnCycleEnded(end); }
    void OnChoiceAgain() override { next_.OnChoiceAgain(); }
    void AbandonQuestions() override { next_.AbandonQuestions(); }
    void ResumeQuestions() override { next_.ResumeQuestions(); }

  private:
    RunObserver& next_;
};

// Shorthand for the stage's "Error" notice.
void ShowError(RunObserver& observer, std::string text, NoticeLevel level = NoticeLevel::Plain,
               std::string details = {});
