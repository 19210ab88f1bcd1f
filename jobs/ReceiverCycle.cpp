#include "jobs/ReceiverCycle.h"

#include <algorithm>
#include <mutex>

#include "core/RunState.h"
#include "core/platform/Machine.h"
#include "protocol/BurnRebootCancel.h"

using SteadyClock = std::chrono::steady_clock;
using WallClock = std::chrono::system_clock;

namespace {

// Whether receiver `number` of the cycle has its flash read back after the burn.
bool VerifyDue(const RunState& run, int number) {
    const int every = run.source.verifyEvery;
    return every > 0 && number % every == 0;
}

}  // namespace

void AwaitReceiver(RunState& run, int number) {
    run.gate.Leave();
    run.observer.OnReceiverAwaited(
        number, run.source.mode == RunMode::Upload ? RunMode::Upload : RunMode::Download);
}

ReceiverCycle::ReceiverCycle(RunState& run, CycleSettings settings)
    : run_(run), settings_(settings) {}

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
    run_.gate.Reset();
    run_.observer.ResumeQuestions();
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        endAfterReboot_ = false;
        finishAfterReceiver_ = false;
        running_ = true;
        phase_ = CyclePhase::Working;
    }
    // The way back to page 1 serves no receiver: the cycle's end was reported already.
    backOnly_ = procedure == &ReceiverCycle::ServeBack;
    thread_ = std::thread([this, procedure] { (this->*procedure)(); });
}

void ReceiverCycle::Start(DumpFile dumpTarget) {
    Join();
    dumpTarget_ = std::move(dumpTarget);
    // The first receiver is announced before the job starts, so that nothing the job shows is
    // hidden again.
    AwaitReceiver(run_, 1);
    Launch(&ReceiverCycle::Serve);
}

void ReceiverCycle::BackFromBurnPage() {
    Launch(&ReceiverCycle::ServeBack);
}

void ReceiverCycle::FinishFromBurnPage() {
    {
        // While the receiver burns, is read back or reboots, it is seen through all of that
        // (the read-back too, when asked for), and then the cycle ends.
        std::lock_guard lock(mutex_);
        if (running_ && (phase_ == CyclePhase::Burning || phase_ == CyclePhase::Verifying ||
                         phase_ == CyclePhase::Rebooting)) {
            finishAfterReceiver_ = true;
            return;
        }
    }
    // Finished after a good load: the cycle ends at once in the pause, where the receiver is
    // rebooted already. After a failed burn the cycle has ended already, and its port is
    // closed.
    RequestStop(StopKind::Interrupt);
}

bool ReceiverCycle::KnockNow() {
    if (Phase() != CyclePhase::Pausing) return false;
    run_.stop.EndPause();
    return true;
}

bool ReceiverCycle::Enter(CyclePhase phase) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    phase_ = phase;
    return true;
}

bool ReceiverCycle::EnterVerify() {
    std::lock_guard lock(mutex_);
    // A Ctrl-C during the burn asked for the reboot and the end: the verify is left out.
    if (stopping_ || endAfterReboot_) return false;
    phase_ = CyclePhase::Verifying;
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
    // Whatever ended the cycle, the port is closed before anyone hears of the end: once the
    // cycle has ended, no thread of it touches the port again.
    run_.port.Close();
    {
        std::lock_guard lock(mutex_);
        phase_ = CyclePhase::Ended;
        running_ = false;
    }
    if (!backOnly_) run_.observer.OnCycleEnded(end);
}

StopAnswer ReceiverCycle::RequestStop(StopKind kind) {
    CyclePhase phase;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return StopAnswer::Stopped;
        phase = phase_;
        const bool burning = phase == CyclePhase::Burning || phase == CyclePhase::Rebooting;
        if (burning && kind == StopKind::Cancel) return StopAnswer::Refused;
        // Ctrl-C sees the receiver through: burned, read back when the read-back has begun
        // (a dump cut short leaves the receiver deaf to "reboot"), rebooted; then the end.
        if ((burning || phase == CyclePhase::Verifying) && kind == StopKind::Interrupt) {
            endAfterReboot_ = true;
            return StopAnswer::Deferred;
        }
        if (stopping_) return StopAnswer::Stopped;
        stopping_ = true;
        stopEnd_ = kind == StopKind::Cancel       ? CycleEnd::Cancelled
                   : phase == CyclePhase::Burning ? CycleEnd::BurnAbandoned
                                                  : CycleEnd::Interrupted;
    }
    // Nothing here waits: the caller may be a window's thread. The job learns of the stop
    // first, so that the No of an abandoned question reads as the stop it is, not as the
    // operator's answer.
    run_.stop.Request();
    // A question waiting for the operator is answered No, and nothing new is asked.
    run_.observer.AbandonQuestions();
    // "reboot" is a few bytes: it completes, then the cycle ends.
    if (phase == CyclePhase::Rebooting) return StopAnswer::Stopped;
    // The job's wait on the line ends; the cycle's thread then tells a receiver in a transfer
    // to leave it and closes the port.
    InterruptRun(run_);
    return StopAnswer::Stopped;
}

void ReceiverCycle::Report(int number, JobResult result, WallClock::time_point started,
                           SteadyClock::time_point start, uint64_t sent, uint64_t received,
                           std::string rebootWarning, std::optional<bool> verified) {
    ReceiverReport report;
    report.number = number;
    report.started = started;
    report.finished = WallClock::now();
    report.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    report.bytesSent = run_.port.BytesSent() - sent;
    report.bytesReceived = run_.port.BytesReceived() - received;
    report.failure = run_.failure;
    report.answered = run_.answered;
    report.verified = verified;
    if (result == JobResult::Succeeded) {
        report.result =
            run_.source.mode == RunMode::Upload ? ReceiverResult::Dumped : ReceiverResult::Loaded;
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
        // Stopped while its flash was read back: it is burned, but nobody rebooted it.
        if (report.failure.stage == Stage::Verify)
            report.failure.text += " The receiver's flash is burned, but it was not rebooted.";
    } else {
        report.result = ReceiverResult::Failed;
    }
    // Committed before the next receiver is served.
    if (records_)
        report.recordWarning = records_->Write(ComposeRecord(run_, report, image_, host_));
    run_.observer.OnReceiverEnded(report);
}

void ReceiverCycle::Serve() {
    const bool download = run_.source.mode == RunMode::Download;
    if (records_) {
        host_ = MachineName();
        image_ = download && run_.image ? SummarizeImage(run_.source.filePath, *run_.image)
                                        : ImageSummary{};
    }
    bool anyFailed = false;
    for (int number = 1;; ++number) {
        if (number > 1) {
            // Out of the pause: the next receiver's stages may be cancelled again.
            {
                std::lock_guard lock(mutex_);
                if (!stopping_) phase_ = CyclePhase::Working;
            }
            AwaitReceiver(run_, number);
        }
        run_.ClearReceiver();
        run_.portServedBefore = number > 1;
        const auto started = WallClock::now();
        const auto start = SteadyClock::now();
        const uint64_t sent = run_.port.BytesSent();
        const uint64_t received = run_.port.BytesReceived();

        JobResult result = download ? LoadReceiver(run_) : DumpJob(run_, dumpTarget_);
        const bool verify = download && VerifyDue(run_, number);
        if (download && result == JobResult::Succeeded) {
            // The data is in the receiver: from here to the reboot nothing may interrupt it.
            if (run_.stop.Requested() || !Enter(CyclePhase::Burning)) {
                run_.port.Close();
                run_.FreeLists();
                result = JobResult::Stopped;
            } else {
                result = BurnReceiver(run_, verify);
            }
        }
        // Read back before the reboot: a receiver whose flash is wrong is left at its console,
        // to be loaded again at once.
        std::optional<bool> verified;
        if (verify && result == JobResult::Succeeded) {
            if (EnterVerify()) {
                result = VerifyReceiver(run_);
                if (result != JobResult::Stopped) verified = result == JobResult::Succeeded;
            } else {
                run_.FreeLists();
            }
        }
        // A receiver left in a transfer hears that it is over before the port closes.
        if (result == JobResult::Stopped) EndStoppedRun(run_);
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
        // A failed receiver's page is up while its record is written: its burn is over.
        if (result == JobResult::Failed) {
            std::lock_guard lock(mutex_);
            if (!stopping_) phase_ = CyclePhase::Working;
        }
        Report(number, result, started, start, sent, received, std::move(rebootWarning), verified);

        CycleEnd stopEnd;
        bool endAfterReboot;
        {
            std::lock_guard lock(mutex_);
            stopEnd = stopEnd_;
            endAfterReboot = endAfterReboot_ || finishAfterReceiver_;
            if (!stopping_) {
                phase_ = CyclePhase::Pausing;
                // A Next from here on ends the pause, even one before its wait begins.
                run_.stop.ArmPause();
            }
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
        // Measured from the reboot; ended early by a stop, or by the operator's Next.
        const auto due = rebootedAt + settings_.nextReceiverPause;
        run_.observer.OnNextReceiverDue(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(due - SteadyClock::now(), SteadyClock::duration::zero())));
        if (!run_.stop.PauseUntil(due)) return End(StopEnd());
    }
}

void ReceiverCycle::ServeBack() {
    // After a failed job the port is closed already, so nothing is sent.
    static_cast<void>(RebootReceiver(run_));
    SetPhase(CyclePhase::Pausing);
    // A receiver whose port went away mid-burn is left to finish its burn first.
    const auto pause =
        std::max<std::chrono::milliseconds>(settings_.failedBurnPause, run_.burnMayRunFor);
    if (!run_.stop.SleepFor(pause)) return End(StopEnd());
    run_.observer.OnChoiceAgain();
    End(CycleEnd::Served);
}
