/*
 * Turns the cycle's events into what the wizard shows: page switches, line visibility, texts, bar
 * positions and button states, all through the pure virtual control calls a derived class
 * supplies. OnReceiverAwaited clears the transfer page for each receiver, OnStage walks each
 * stage's start and end, ShowFailure handles a failed step, and OnProgress drives the transfer or
 * burn bar. The waiting start, the port name, the next knock's time and the tallies sit under
 * mutex_, because Tick and TallyText read them too. Texts are built while the lock is held and set
 * on controls only after it is released.
 */
#include "app/WizardView.h"

#include <string>

#include "app/WizardIds.h"

namespace {

// Upload counts in the second slot and every other mode in the first.
size_t ModeIndex(RunMode mode) {
    return mode == RunMode::Upload ? 1 : 0;
}

// Whole seconds, rounded up: a countdown reads 1 s until the moment itself.
std::chrono::seconds SecondsUp(WizardView::Clock::duration time) {
    // A moment already passed reads 0 s rather than a negative count; 1.2 s left becomes 2 s, and
    // 0.3 s past becomes 0 s.
    if (time <= WizardView::Clock::duration::zero()) return std::chrono::seconds(0);
    return std::chrono::ceil<std::chrono::seconds>(time);
}

}  // namespace

void WizardView::SetPortName(std::string name) {
    std::lock_guard lock(mutex_);
    // Under the lock because WaitingText reads the name whenever Tick rebuilds the waiting line.
    portName_ = std::move(name);
}

// Resets the transfer page for a new receiver: the waiting clock restarts, any countdown to a next
// knock ends, and every stage line, mark, bar and failure text is hidden.
void WizardView::OnReceiverAwaited(int, RunMode mode) {
    // The mode picks which tally ShowTally reads and how ShowFailure treats a failure.
    mode_ = mode;
    {
        std::lock_guard lock(mutex_);
        waitingSince_ = Clock::now();
        // Stays false until the port test starts, so Tick does not write a line that is not shown
        // yet.
        waitingShown_ = false;
        // Cleared so Tick stops rewriting the pause line with a countdown to a knock that has
        // already come.
        nextKnock_.reset();
    }
    SetActivePage(1);
    // Only Cancel works while a receiver is awaited.
    SetButtons(false, false, false, true);
    ShowControl(ids::kPortTestLine, false);
    ShowControl(ids::kInfoLine, false);
    // A download sets its own text again before it shows the line.
    SetControlText(ids::kDownloadLine, texts::kDumpLine);
    for (int id :
         {ids::kDownloadLine, ids::kPortTestDone, ids::kInfoDone, ids::kDownloadDone,
          ids::kTransferBar, ids::kTransferPercent, ids::kTransferResult, ids::kTransferFailed,
          ids::kWaitingLine, ids::kTransferDetail, ids::kTransferReason}) {
        ShowControl(id, false);
    }
    // The tally shown is the one for the mode just set, so a change of mode shows that mode's
    // counts.
    ShowTally();
}

void WizardView::SetButtons(bool back, bool next, bool finish, bool cancel) {
    EnableButton(ids::kBack, back);
    EnableButton(ids::kNext, next);
    EnableButton(ids::kFinish, finish);
    EnableButton(ids::kCancel, cancel);
}

// Run at the start of each transfer, burn and read-back, so a bar never starts from the last one's
// value.
void WizardView::ResetBar(int barId, int labelId) {
    SetProgressPosition(barId, 0);
    SetControlText(labelId, "0%");
    SetProgressRange(barId, 0, 100);
}

// Called with the lock held. Without `now`, or once waitingSince_ is cleared, the elapsed part is
// left off; 75.6 s since the wait began passes 75 s to Duration.
std::string WizardView::WaitingText(std::optional<Clock::time_point> now) const {
    // "Waiting for a receiver on COM1: switch it on"; without a port's name, without "on".
    std::string text = portName_.empty() ? std::string("Waiting for a receiver")
                                         : std::string(texts::kWaitingFor) + portName_;
    text += texts::kSwitchItOn;
    if (now && waitingSince_)
        text += " (waited " +
                Duration(std::chrono::floor<std::chrono::seconds>(*now - *waitingSince_)) + ")";
    return text;
}

// Called with the lock held. With no knock scheduled it is the bare pause text, else a countdown
// rounded up: 2.4 s left passes 3 s to Duration.
std::string WizardView::PauseText(Clock::time_point now) const {
    std::string text = std::string(texts::kLoadedPause);
    if (nextKnock_) {
        text += " The next is knocked for in " + Duration(SecondsUp(*nextKnock_ - now)) +
                "; \"Next\" knocks at once.";
    }
    return text;
}

// Failed steps of every stage go to ShowFailure; then Started and, for the port test, Waiting have
// their own cases, and every other step is taken as the stage's end.
void WizardView::OnStage(const StageEvent& event) {
    if (event.step == StageStep::Failed) return ShowFailure(event);
    const bool started = event.step == StageStep::Started;
    switch (event.stage) {
        case Stage::PortTest:
            // Waiting means the port is missing: its note takes over the port test line, the
            // receiver's waiting line hides, and Tick stops refreshing it.
            if (event.step == StageStep::Waiting) {
                SetControlText(ids::kPortTestLine, event.note);
                portNoteShown_ = true;
                ShowControl(ids::kPortTestLine, true);
                // The port, not the receiver, is what the bench waits for now.
                ShowControl(ids::kWaitingLine, false);
                std::lock_guard lock(mutex_);
                waitingShown_ = false;
            } else if (started) {
                // If a port note took over the line, the line's own text comes back before the
                // line shows again.
                if (portNoteShown_) SetControlText(ids::kPortTestLine, texts::kPortTestLine);
                portNoteShown_ = false;
                ShowControl(ids::kPortTestLine, true);
                std::string waiting;
                {
                    std::lock_guard lock(mutex_);
                    // Built under the lock, then set after release, so the control call runs
                    // without holding mutex_.
                    waiting = WaitingText(Clock::now());
                    waitingShown_ = true;
                }
                SetControlText(ids::kWaitingLine, waiting);
                ShowControl(ids::kWaitingLine, true);
            } else {
                {
                    std::lock_guard lock(mutex_);
                    // The port test is over, so the wait for the receiver ends, and Tick's updates
                    // of the waiting line with it.
                    waitingSince_.reset();
                    waitingShown_ = false;
                }
                ShowControl(ids::kWaitingLine, false);
                ShowControl(ids::kPortTestDone, true);
            }
            break;
        case Stage::ReceiverInfo:
            // Started shows the info line, the end shows its done mark.
            ShowControl(started ? ids::kInfoLine : ids::kInfoDone, true);
            break;
        case Stage::Download:
        case Stage::Dump:
            if (started) {
                // A dump keeps the dump text OnReceiverAwaited set; a download puts its own back.
                if (event.stage == Stage::Download)
                    SetControlText(ids::kDownloadLine, texts::kDownloadLine);
                ShowControl(ids::kDownloadLine, true);
                ShowControl(ids::kTransferBar, true);
                ShowControl(ids::kTransferPercent, true);
                ResetBar(ids::kTransferBar, ids::kTransferPercent);
                // The meter restarts so the detail line describes only this transfer.
                dataMeter_.Reset();
                SetControlText(ids::kTransferDetail, {});
                ShowControl(ids::kTransferDetail, true);
            } else if (event.stage == Stage::Download) {
                ShowControl(ids::kDownloadDone, true);
                ShowControl(ids::kTransferResult, true);
                EnableButton(ids::kNext, true);
            } else {
                ShowControl(ids::kDownloadDone, true);
                EnableButton(ids::kFinish, true);
                EnableButton(ids::kBack, true);
                EnableButton(ids::kCancel, false);
            }
            break;
        case Stage::Burn:
            if (started) {
                // Every button off while the receiver burns.
                SetActivePage(2);
                SetButtons(false, false, false, false);
                ShowControl(ids::kBurnSucceeded, false);
                ShowControl(ids::kBurnHeading, true);
                ShowControl(ids::kBurnFailed, false);
                ShowControl(ids::kBurnBar, true);
                ShowControl(ids::kBurnPercent, true);
                for (int id : {ids::kPauseLine, ids::kBurnNote, ids::kBurnReason, ids::kVerifyLine})
                    ShowControl(id, false);
                ResetBar(ids::kBurnBar, ids::kBurnPercent);
                burnMeter_.Reset();
                SetControlText(ids::kBurnDetail, {});
                ShowControl(ids::kBurnDetail, true);
            } else {
                // The burn is over: its warning goes, and the receiver may be switched off
                // once it has rebooted.
                // A note that the window waits (Escape, close) stays through the read-back.
                ShowControl(ids::kBurnHeading, false);
                ShowControl(ids::kBurnSucceeded, true);
                // Both are switched off again if a read-back starts.
                EnableButton(ids::kNext, true);
                EnableButton(ids::kFinish, true);
            }
            break;
        case Stage::Verify:
            // The flash is read back on the burn page: the same bar and figures, its own line.
            // Next and Finished wait for its verdict.
            if (started) {
                // The read-back reuses the burn bar and meter, so both are reset, and the Next and
                // Finish the burn's end enabled wait again.
                EnableButton(ids::kNext, false);
                EnableButton(ids::kFinish, false);
                SetControlText(ids::kVerifyLine, texts::kVerifyLine);
                ShowControl(ids::kVerifyLine, true);
                ResetBar(ids::kBurnBar, ids::kBurnPercent);
                burnMeter_.Reset();
                SetControlText(ids::kBurnDetail, {});
            } else {
                SetControlText(ids::kVerifyLine, texts::kVerified);
                EnableButton(ids::kNext, true);
                EnableButton(ids::kFinish, true);
            }
            break;
        // Stages not named here leave the pages as they are.
        default: break;
    }
}

// Every failure ends the waiting line and Tick's refresh of it. In upload mode the reason goes to
// the transfer page with only Back enabled; otherwise it goes to the burn page for burn and
// verify, to the transfer page for the rest, with Back and Cancel enabled.
void WizardView::ShowFailure(const StageEvent& event) {
    {
        std::lock_guard lock(mutex_);
        waitingSince_.reset();
        waitingShown_ = false;
    }
    ShowControl(ids::kWaitingLine, false);
    if (mode_ == RunMode::Upload) {
        // The dump's failure: Back to choose again; the file is dealt with already.
        SetControlText(ids::kTransferReason, FailureReason(event.failure));
        ShowControl(ids::kTransferReason, true);
        SetButtons(true, false, false, false);
        return;
    }
    // A receiver whose port went away mid-burn is probably still burning: its page keeps the
    // warning. A flash that reads back wrong was burned: the burn's own failure text does not
    // apply, its reason says what differs.
    const bool onBurnPage = event.stage == Stage::Burn || event.stage == Stage::Verify;
    if (event.stage == Stage::Burn && event.failure.kind != FailureKind::PortLost)
        ShowControl(ids::kBurnFailed, true);
    // A failed read-back takes back the success text shown at the burn's end.
    if (event.stage == Stage::Verify) ShowControl(ids::kBurnSucceeded, false);
    const int reason = onBurnPage ? ids::kBurnReason : ids::kTransferReason;
    SetControlText(reason, FailureReason(event.failure));
    ShowControl(reason, true);
    // The note on why the wizard waits no longer applies once the run has failed.
    ShowControl(ids::kBurnNote, false);
    ShowControl(ids::kTransferFailed, true);
    SetButtons(true, false, false, true);
}

// The percent sets the bar and its label directly, 40 giving a bar at 40 and "40%"; done and total
// feed the meter, whose text fills the detail line.
void WizardView::OnProgress(const ProgressEvent& event) {
    // The read-back after the burn takes the burn page's bar.
    const bool burn = event.what == ProgressOf::Burn || event.what == ProgressOf::Verify;
    SetProgressPosition(burn ? ids::kBurnBar : ids::kTransferBar, event.percent);
    SetControlText(burn ? ids::kBurnPercent : ids::kTransferPercent,
                   std::to_string(event.percent) + "%");
    ProgressMeter& meter = burn ? burnMeter_ : dataMeter_;
    meter.Update(event.done, event.total);
    SetControlText(burn ? ids::kBurnDetail : ids::kTransferDetail, meter.Text());
}

void WizardView::OnChoiceAgain() {
    // Back to the source page; the buttons stay as they were.
    SetActivePage(0);
}

void WizardView::OnReceiverEnded(const ReceiverReport& report) {
    // A receiver that never answered the knock leaves the tally as it is.
    if (!report.answered) return;
    {
        std::lock_guard lock(mutex_);
        // TallyText reads these counts too, so the increment happens under the lock.
        Counts& counts = counts_[ModeIndex(mode_)];
        switch (report.result) {
            case ReceiverResult::Loaded:
            // Loaded and dumped both count as served; the mode decides whose tally it is.
            case ReceiverResult::Dumped: ++counts.served; break;
            case ReceiverResult::Failed: ++counts.failed; break;
            case ReceiverResult::Cancelled: ++counts.cancelled; break;
        }
    }
    ShowTally();
}

// An upload with 3 served and none failed reads "Dumped 3, failed 0"; one cancelled appends ",
// cancelled 1".
std::string WizardView::TallyText() const {
    std::lock_guard lock(mutex_);
    const Counts& counts = counts_[ModeIndex(mode_)];
    std::string text = (mode_ == RunMode::Upload ? "Dumped " : "Loaded ") +
                       std::to_string(counts.served) + ", failed " + std::to_string(counts.failed);
    if (counts.cancelled > 0) text += ", cancelled " + std::to_string(counts.cancelled);
    return text;
}

void WizardView::ShowTally() {
    SetControlText(ids::kTally, TallyText());
}

// Keeps when the next knock falls, say 5000 ms from now, and shows the pause line at once; Tick
// keeps its countdown current afterwards.
void WizardView::OnNextReceiverDue(std::chrono::milliseconds in) {
    const Clock::time_point now = Clock::now();
    std::string text;
    {
        std::lock_guard lock(mutex_);
        nextKnock_ = now + in;
        text = PauseText(now);
    }
    SetControlText(ids::kPauseLine, text);
    ShowControl(ids::kPauseLine, true);
}

// An empty text means that line is not being tracked, so its control is left untouched.
void WizardView::Tick(Clock::time_point now) {
    std::string waiting;
    std::string pause;
    {
        std::lock_guard lock(mutex_);
        if (waitingShown_) waiting = WaitingText(now);
        if (nextKnock_) pause = PauseText(now);
    }
    if (!waiting.empty()) SetControlText(ids::kWaitingLine, waiting);
    if (!pause.empty()) SetControlText(ids::kPauseLine, pause);
}

// The burn's start and any failure hide this note again.
void WizardView::ExplainBurnWait() {
    SetControlText(ids::kBurnNote, texts::kBurnWait);
    ShowControl(ids::kBurnNote, true);
}
