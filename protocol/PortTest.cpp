#include "protocol/PortTest.h"

#include <chrono>
#include <string>

#include "core/RunState.h"
#include "protocol/Exchange.h"
#include "protocol/Polls.h"

using namespace std::chrono_literals;

namespace {

// Half of the handshake: a text the boot console echoes, answering nothing else. A stop lets
// the text go out whole: half a "comtest" would stay in the console's line for the next knock.
bool Echoed(RunState& run, std::string_view text, int polls) {
    if (!run.gate.Hold()) return false;
    Command command;
    command.name = std::string(text);
    command.pieces = {std::string(text)};
    command.echoPolls = polls;
    const bool echoed = static_cast<bool>(Exchange(run, command));
    return !run.gate.Release() && echoed;
}

int OpenChosenPort(RunState& run) {
    const SourceChoice& source = run.source;
    const int opened = !source.portName.empty()
                           ? run.port.Open(source.portName, source.baudRate)
                           : run.port.Open(source.portIndex + 1, source.baudRate);
    run.portDevice = opened ? run.port.DevicePath() : run.port.LastOpenError().device;
    return opened;
}

// The adapter was pulled while the bench waited for a receiver: its device is looked for once a
// second (an absent device is not opened, only looked up) and opened again when it is back,
// then the knocking goes on. Only a stop ends the wait.
bool AwaitPortBack(RunState& run) {
    const std::string lost = run.port.LostReason();
    run.port.Close();
    run.observer.OnStage(StageEvent{Stage::PortTest,
                                    StageStep::Waiting,
                                    PortWentAway(lost) + " Waiting for the port to come back...",
                                    {}});
    for (;;) {
        if (!run.Pause(1s)) return false;
        if (OpenChosenPort(run)) break;
    }
    // A stop that came while the port was closed found nothing to cut short.
    if (run.stop.Requested()) return false;
    run.observer.OnStage(StageEvent{Stage::PortTest, StageStep::Started, {}, {}});
    return true;
}

}  // namespace

bool ComTest(RunState& run) {
    // Leftovers of an earlier try would be taken for echoes.
    run.port.Drain();
    if (!Echoed(run, kComtestText, kComtestEchoPolls)) return false;
    if (!run.Pause(100ms)) return false;
    return Echoed(run, kComtestSecondText, kEchoPolls);
}

StageResult OpenAndTestPort(RunState& run) {
    // A stop that came first leaves the port unopened. One that comes while it opens waits for
    // the open, cuts the port's line, and is seen by the pause after it.
    if (run.stop.Requested()) return StageResult::Stopped();
    if (!OpenChosenPort(run)) {
        // The port that served the last receiver went away (under it, or in the pause after
        // it) and is not back yet: the bench waits for it, as it does when the port goes away
        // while it knocks.
        const bool away = run.port.LastOpenError().failure == PortOpenFailure::NoSuchDevice &&
                          (!run.port.LostReason().empty() || run.portServedBefore);
        if (!away) {
            return run.FailWithMessage(FailureKind::PortOpen, "Can not open serial port!",
                                       NoticeLevel::Plain, run.port.LastOpenError().Describe());
        }
        if (!AwaitPortBack(run)) return StageResult::Stopped();
    }
    if (!run.Pause(500ms)) return StageResult::Stopped();
    run.observer.OnStage(StageEvent{Stage::PortTest, StageStep::Started, {}, {}});
    if (!run.Pause(500ms)) return StageResult::Stopped();
    // The operator switches the receiver on after Next: knock until its boot console answers.
    while (!ComTest(run)) {
        if (run.stop.Requested()) return StageResult::Stopped();
        if (!run.port.LostReason().empty()) {
            if (!AwaitPortBack(run)) return StageResult::Stopped();
            continue;
        }
        const char carriageReturn = '\r';
        run.port.Write(&carriageReturn, 1);
        if (!run.Pause(100ms)) return StageResult::Stopped();
    }
    run.answered = true;
    run.observer.OnStage(StageEvent{Stage::PortTest, StageStep::Succeeded, {}, {}});
    if (!run.Pause(500ms)) return StageResult::Stopped();
    return StageResult::Done();
}
