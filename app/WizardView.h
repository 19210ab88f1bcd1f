#pragma once

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/ProgressMeter.h"
#include "core/RunObserver.h"

// The wizard's view of a run: what the cycle tells in the receiver's terms becomes the pages,
// lines, bars and buttons of the wizard. Toolkit-free, so that the Qt window and the tests that
// check what the wizard would show share it. The derived class puts the controls on screen and
// answers the notices and the question.
class WizardView : public RunObserver {
  public:
    using Clock = std::chrono::steady_clock;

    void OnReceiverAwaited(int number, RunMode mode) override;
    void OnStage(const StageEvent& event) override;
    void OnProgress(const ProgressEvent& event) override;
    void OnChoiceAgain() override;
    // Counts the receiver in the tally, once it answered the knock.
    void OnReceiverEnded(const ReceiverReport& report) override;
    void OnNextReceiverDue(std::chrono::milliseconds in) override;

    // The port as the operator named it ("COM1"), for the line that says who is awaited.
    void SetPortName(std::string name);
    // The clock's beat, from the window's thread: the time waited for a receiver, and the
    // countdown to the next knock in the pause.
    void Tick(Clock::time_point now = Clock::now());
    // Escape or the window's close while the receiver burns: the page says why it waits.
    void ExplainBurnWait();

    // "Loaded 2, failed 1" for a download, "Dumped 3, failed 0" for a dump; a cancelled
    // receiver is named once there is one.
    std::string TallyText() const;

  protected:
    virtual void ShowControl(int controlId, bool visible) = 0;
    virtual void SetControlText(int controlId, std::string_view text) = 0;
    virtual void EnableButton(int buttonId, bool enabled) = 0;
    virtual void SetProgressPosition(int barId, int position) = 0;
    virtual void SetProgressRange(int barId, int lowest, int highest) = 0;
    // Makes page `index` (0, 1, 2: source, transfer, burn) the one the operator sees.
    virtual void SetActivePage(int index) = 0;

  private:
    struct Counts {
        int served = 0;  // loaded or dumped
        int failed = 0;
        int cancelled = 0;
    };

    void SetButtons(bool back, bool next, bool finish, bool cancel);
    void ResetBar(int barId, int labelId);
    void ShowFailure(const StageEvent& event);
    void ShowTally();
    std::string WaitingText(std::optional<Clock::time_point> now) const;
    std::string PauseText(Clock::time_point now) const;

    RunMode mode_ = RunMode::Download;
    bool portNoteShown_ = false;  // the port test's line tells of a port that went away
    ProgressMeter dataMeter_;
    ProgressMeter burnMeter_;

    // Shared with the window's thread (Tick, the tally's text).
    mutable std::mutex mutex_;
    std::string portName_;
    std::optional<Clock::time_point> waitingSince_;  // while the knock goes unanswered
    bool waitingShown_ = false;
    std::optional<Clock::time_point> nextKnock_;  // in the pause after a good load
    std::array<Counts, 2> counts_{};              // by mode: download, upload
};
