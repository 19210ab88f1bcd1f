#include "jobs/ReceiverCycle.h"

#include <algorithm>
#include <mutex>

#include "core/Ids.h"
#include "core/RunState.h"
#include "core/platform/Machine.h"
#include "protocol/BurnRebootCancel.h"

using SteadyClock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

void ActivateTransferPage(RunState& run) {
    IDisplay& display = run.display;
    display.SetActivePage(1);
    display.EnableButton(ids::kBack, false);
    display.EnableButton(ids::kNext, false);
    display.EnableButton(ids::kFinish, false);
    display.EnableButton(ids::kCancel, true);
    display.ShowControl(ids::kPortTestLine, false);
    display.ShowControl(ids::kInfoLine, false);
    // A download sets its own text again before it shows the line.
    display.SetControlText(ids::kDownloadLine, "Start Dumping Flash");
    for (int id :
         {ids::kDownloadLine, ids::kPortTestDone, ids::kInfoDone, ids::kDownloadDone,
          ids::kTransferBar, ids::kTransferPercent, ids::kTransferResult, ids::kTransferFailed}) {
        display.ShowControl(id, false);
    }
    run.page2.transferring = 0;
}

void ActivateBurnPage(RunState& run) {
    IDisplay& display = run.display;
    display.SetActivePage(2);
    for (int id : {ids::kBack, ids::kNext, ids::kFinish, ids::kCancel})
        display.EnableButton(id, false);
    display.ShowControl(ids::kBurnSucceeded, false);
    display.ShowControl(ids::kBurnHeading, true);
    display.ShowControl(ids::kBurnFailed, false);
}

ReceiverCycle::ReceiverCycle(RunState& run, CycleSettings settings, Hooks hooks)
    : run_(run), settings_(settings), hooks_(std::move(hooks)) {}

ReceiverCycle::~ReceiverCycle() {
    RequestStop(StopKind::Now);
    Join();
}

bool ReceiverCycle::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

CyclePhase ReceiverCycle::Phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

bool ReceiverCycle::CancelAllowed() const {
    std::lock_guard lock(mutex_);
    return phase_ != CyclePhase::Burning && phase_ != CyclePhase::Rebooting;
}

void ReceiverCycle::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ReceiverCycle::Launch(void (ReceiverCycle::*procedure)()) {
    Join();
    run_.stop.Reset();
    run_.display.ResumeQuestions();
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        endAfterReboot_ = false;
        running_ = true;
        phase_ = CyclePhase::Working;
    }
    // The way back to page 1 serves no receiver: the cycle's end was reported already.
    backOnly_ = procedure == &ReceiverCycle::ServeBack;
    thread_ = std::thread([this, procedure] { (this->*procedure)(); });
}

void ReceiverCycle::Start() {
    Join();
    // Page 2 is up before the job starts, so that nothing the job shows is hidden again.
    ActivateTransferPage(run_);
    Launch(&ReceiverCycle::Serve);
}

void ReceiverCycle::BackFromBurnPage() {
    Launch(&ReceiverCycle::ServeBack);
}

void ReceiverCycle::FinishFromBurnPage() {
    // Finished after a good load: the cycle ends with the reboot (at once in the pause, where
    // the receiver is rebooted already) instead of going on to the next receiver while the
    // window waits for it. After a failed burn the cycle has ended already.
    RequestStop(StopKind::Interrupt);
    Join();
    if (run_.port.IsOpen()) RebootReceiver(run_);
}

bool ReceiverCycle::Enter(CyclePhase phase) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    phase_ = phase;
    return true;
}

void ReceiverCycle::SetPhase(CyclePhase phase) {
    std::lock_guard lock(mutex_);
    phase_ = phase;
}

CycleEnd ReceiverCycle::StopEnd() const {
    std::lock_guard lock(mutex_);
    return stopEnd_;
}

void ReceiverCycle::End(CycleEnd end) {
    {
        std::lock_guard lock(mutex_);
        phase_ = CyclePhase::Ended;
        running_ = false;
    }
    if (hooks_.ended && !backOnly_) hooks_.ended(end);
}

StopAnswer ReceiverCycle::RequestStop(StopKind kind) {
    CyclePhase phase;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return StopAnswer::Stopped;
        phase = phase_;
        const bool burning = phase == CyclePhase::Burning || phase == CyclePhase::Rebooting;
        if (burning && kind == StopKind::Cancel) return StopAnswer::Refused;
        if (burning && kind == StopKind::Interrupt) {
            endAfterReboot_ = true;
            return StopAnswer::Deferred;
        }
        if (stopping_) return StopAnswer::Stopped;
        stopping_ = true;
        stopEnd_ = kind == StopKind::Cancel       ? CycleEnd::Cancelled
                   : phase == CyclePhase::Burning ? CycleEnd::BurnAbandoned
                                                  : CycleEnd::Interrupted;
    }
    // The job learns of the stop first, so that the No of an abandoned question reads as the
    // stop it is, not as the operator's answer.
    run_.stop.Request();
    // A question waiting for the operator is answered No, and nothing new is asked.
    run_.display.AbandonQuestions();
    // "reboot" is a few bytes: it completes, then the cycle ends.
    if (phase == CyclePhase::Rebooting) return StopAnswer::Stopped;
    // The transfer page's cancel path: a comtest exchange in progress ends first; the receiver
    // in a transfer is told to leave it; then the port closes under whatever the job waits for.
    { std::lock_guard wait(run_.page2.portLock); }
    CancelTransfer(run_);
    run_.port.Close();
    return StopAnswer::Stopped;
}

void ReceiverCycle::Report(int number, JobResult result, WallClock::time_point started,
                           SteadyClock::time_point start, uint64_t sent, uint64_t received,
                           std::string rebootWarning) {
    ReceiverReport report;
    report.number = number;
    report.started = started;
    report.finished = WallClock::now();
    report.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    report.bytesSent = run_.port.BytesSent() - sent;
    report.bytesReceived = run_.port.BytesReceived() - received;
    report.failure = run_.failure;
    if (result == JobResult::Succeeded) {
        report.result = run_.page1.uploadMode ? ReceiverResult::Dumped : ReceiverResult::Loaded;
        report.failure = Failure{};
        report.rebootWarning = std::move(rebootWarning);
    } else if (result == JobResult::Stopped) {
        report.result = ReceiverResult::Cancelled;
        const CycleEnd end = StopEnd();
        report.failure.kind =
            end == CycleEnd::Cancelled ? FailureKind::Cancelled : FailureKind::Interrupted;
        report.failure.text = end == CycleEnd::Cancelled ? "Cancelled by the operator."
                              : end == CycleEnd::BurnAbandoned
                                  ? "Stopped during the burn: the receiver's burn was left running."
                                  : "Interrupted.";
    } else {
        report.result = ReceiverResult::Failed;
    }
    // Committed before the next receiver is served.
    if (records_)
        report.recordWarning = records_->Write(ComposeRecord(run_, report, image_, host_));
    if (hooks_.receiverEnded) hooks_.receiverEnded(report);
}

void ReceiverCycle::Serve() {
    const bool download = run_.page1.uploadMode == 0;
    if (records_) {
        host_ = MachineName();
        image_ = download && run_.image ? SummarizeImage(run_.page1.filePath, *run_.image)
                                        : ImageSummary{};
    }
    bool anyFailed = false;
    for (int number = 1;; ++number) {
        if (number > 1) ActivateTransferPage(run_);
        run_.ClearReceiver();
        run_.portServedBefore = number > 1;
        const auto started = WallClock::now();
        const auto start = SteadyClock::now();
        const uint64_t sent = run_.port.BytesSent();
        const uint64_t received = run_.port.BytesReceived();

        JobResult result = download ? LoadReceiver(run_) : DumpJob(run_);
        if (download && result == JobResult::Succeeded) {
            // The data is in the receiver: from here to the reboot nothing may interrupt it.
            if (run_.stop.Requested() || !Enter(CyclePhase::Burning)) {
                run_.port.Close();
                run_.FreeLists();
                result = JobResult::Stopped;
            } else {
                ActivateBurnPage(run_);
                result = BurnReceiver(run_);
            }
        }
        SteadyClock::time_point rebootedAt{};
        std::string rebootWarning;
        if (download && result == JobResult::Succeeded) {
            SetPhase(CyclePhase::Rebooting);
            if (!RebootReceiver(run_)) {
                // The flash is burned; only the reboot went unheard. The receiver is loaded,
                // but it has not restarted: the operator is told to switch it off and on.
                run_.port.Close();
                rebootWarning = "The receiver did not echo \"reboot\": switch it off and on.";
            }
            rebootedAt = SteadyClock::now();
        }
        Report(number, result, started, start, sent, received, std::move(rebootWarning));

        CycleEnd stopEnd;
        bool endAfterReboot;
        {
            std::lock_guard lock(mutex_);
            stopEnd = stopEnd_;
            endAfterReboot = endAfterReboot_;
            if (!stopping_) phase_ = CyclePhase::Pausing;
        }
        if (result == JobResult::Stopped) return End(stopEnd);
        if (result == JobResult::Failed) {
            anyFailed = true;
            if (!download || !settings_.keepGoing) return End(CycleEnd::Failed);
            // The failed receiver is left as it is; the next one is knocked for after the pause.
            rebootedAt = SteadyClock::now();
        }
        if (!download) return End(CycleEnd::Served);
        if (endAfterReboot) return End(CycleEnd::Interrupted);
        if (settings_.receivers != 0 && number >= settings_.receivers)
            return End(anyFailed ? CycleEnd::Failed : CycleEnd::Served);
        // Measured from the reboot, and ended early by nothing but a stop.
        if (!run_.stop.SleepUntil(rebootedAt + settings_.nextReceiverPause)) return End(StopEnd());
    }
}

void ReceiverCycle::ServeBack() {
    // After a failed job the port is closed already, so nothing is sent.
    RebootReceiver(run_);
    SetPhase(CyclePhase::Pausing);
    // A receiver whose port went away mid-burn is left to finish its burn first.
    const auto pause =
        std::max<std::chrono::milliseconds>(settings_.failedBurnPause, run_.burnMayRunFor);
    if (!run_.stop.SleepFor(pause)) return End(StopEnd());
    run_.display.SetActivePage(0);
    End(CycleEnd::Served);
}
