#include "protocol/BurnRebootCancel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "core/Progress.h"
#include "core/RunState.h"
#include "protocol/Exchange.h"
#include "protocol/Polls.h"

using namespace std::chrono_literals;

// The kilobytes written, as the receiver prints them: blanks, a sign, then digits up to the
// first other byte; no digits read as 0.
long ParseKilobytes(const uint8_t* text, int length) {
    int i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9')
        value = value * 10 + (text[i++] - '0');
    return negative ? -value : value;
}

std::string BurnErrorAddress(const uint8_t* report) {
    // Bytes 2 to 7 are the address; a NUL among them ends it, as in any text.
    return std::string(reinterpret_cast<const char*>(report + 1),
                       strnlen(reinterpret_cast<const char*>(report + 1), 6));
}

StageResult BurnCommand(RunState& run) {
    SerialPort& port = run.port;
    port.Drain();
    Command burn;
    burn.name = "burn";
    burn.pieces = {"burn\r"};
    burn.beforeAnswer = 10ms;
    burn.answerLength = 1;
    burn.yes = 'O';
    if (Exchanged burning = Exchange(run, burn); !burning) {
        if (burning.status == ExchangeStatus::Stopped) return StageResult::Stopped();
        return run.Fail(burning.failure);
    }
    run.burnStarted = std::chrono::steady_clock::now();
    if (!run.Pause(500ms)) return StageResult::Stopped();
    long kilobytes = 0;
    int shown = 0;
    for (;;) {
        uint8_t buffer[50] = {};
        uint8_t tag = 0;
        if (!port.ReadCounted(&tag, 1, kBurnTagPolls))
            return run.Fail(FailureKind::NoAnswer, "The receiver stopped reporting its burn.");
        if (tag == 'B') {
            if (!port.ReadCounted(buffer, 6, kComtestEchoPolls))
                return run.Fail(FailureKind::BadReply, "A burn report was cut short.");
            kilobytes = ParseKilobytes(buffer, 4);
        } else if (tag == 'F') {
            run.observer.OnProgress(
                ProgressEvent{ProgressOf::Burn, run.planBytes, run.planBytes, 100});
            return StageResult::Done();
        } else if (tag == 'E') {
            if (!port.ReadCounted(buffer, 8, kComtestEchoPolls))
                return run.Fail(FailureKind::Refused, "The receiver reported a burn error.");
            return run.FailWithMessage(FailureKind::Refused, "Burn Flash error, error address:" +
                                                                 BurnErrorAddress(buffer));
        }
        // A count that makes no sense shows 0 and lets the burn go on.
        const uint64_t written = kilobytes < 0 ? 0 : static_cast<uint64_t>(kilobytes) * 1024;
        run.burnWritten = written;
        ShowProgress(run.observer, ProgressOf::Burn, written, run.planBytes, ProgressRule::Every,
                     shown);
    }
}

std::chrono::seconds BurnTimeLeft(const RunState& run) {
    using std::chrono::seconds;
    // Nothing reported yet: a 2 MiB flash burns in well under this.
    seconds left{120};
    const auto elapsed = std::chrono::steady_clock::now() - run.burnStarted;
    if (run.burnStarted != std::chrono::steady_clock::time_point{} && run.burnWritten > 0 &&
        run.planBytes > run.burnWritten) {
        const double rest = static_cast<double>(run.planBytes - run.burnWritten) /
                            static_cast<double>(run.burnWritten);
        // Twice the rest at the rate seen so far, and some margin: a flash slows as it fills.
        left = seconds(static_cast<long long>(2 * rest *
                                              std::chrono::duration<double>(elapsed).count())) +
               seconds(15);
    } else if (run.burnWritten > 0) {
        left = seconds(30);
    }
    return std::clamp(left, seconds(30), seconds(600));
}

StageResult BurnFlash(RunState& run) {
    run.observer.OnStage(StageEvent{Stage::Burn, StageStep::Started, {}, {}});
    StageResult burned = BurnCommand(run);
    if (!burned) {
        // A burn that was stopped from here was not seen to its end: it did not fail.
        if (run.stop.Requested()) return StageResult::Stopped();
        if (run.failure.kind == FailureKind::PortLost) {
            // The burn did not fail: the receiver goes on burning on its own and must not be
            // switched off, nor loaded again, before it is done. The page keeps its warning;
            // the job's way out tells the operator how long to wait.
            run.burnMayRunFor = BurnTimeLeft(run);
            run.failure.text +=
                " The receiver is probably still burning its flash: do not "
                "switch it off for the next " +
                std::to_string(run.burnMayRunFor.count()) + " seconds.";
            return StageResult::Failed(run.failure);
        }
        return burned;
    }
    run.observer.OnStage(StageEvent{Stage::Burn, StageStep::Succeeded, {}, {}});
    return StageResult::Done();
}

StageResult RebootReceiver(RunState& run) {
    run.port.Drain();
    Command reboot;
    reboot.name = "reboot";
    reboot.pieces = {"reboot\r"};
    if (Exchanged rebooted = Exchange(run, reboot); !rebooted) {
        return StageResult::Failed(
            Failure{Stage::Reboot, rebooted.failure.kind, rebooted.failure.text, {}});
    }
    run.port.Close();
    return StageResult::Done();
}

void TellToLeaveTransfer(RunState& run) {
    if (!run.gate.Transferring()) return;
    // A frame already being written goes out whole, whatever the receiver sent is dropped,
    // and the marker follows; the job sends nothing after it.
    run.port.Seize(kLeaveTransfer, 8);
    run.gate.Leave();
}

void InterruptRun(RunState& run) {
    run.stop.Request();
    // An answer on its way is let come: only it tells whether the receiver is in a transfer.
    if (run.gate.Stop()) run.port.Interrupt();
}

void EndStoppedRun(RunState& run) {
    if (run.source.mode == RunMode::Download) TellToLeaveTransfer(run);
    run.port.Close();
}
