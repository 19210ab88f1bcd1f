#include "protocol/PortTest.h"

#include <chrono>
#include <mutex>

#include "core/Ids.h"
#include "core/RunState.h"
#include "protocol/Polls.h"

using namespace std::chrono_literals;

namespace {

int SendText(RunState& run, std::string_view text, int polls) {
    return run.port.SendEchoed(text.data(), static_cast<int>(text.size()), polls);
}

int OpenChosenPort(RunState& run) {
    const SourcePageState& page1 = run.page1;
    if (!page1.portName.empty()) return run.port.Open(page1.portName, page1.baudRate);
    return run.port.Open(page1.portIndex + 1, page1.baudRate);
}

}  // namespace

int ComTest(RunState& run) {
    // Leftovers of an earlier try would be taken for echoes.
    run.port.Drain();
    std::lock_guard lock(run.page2.portLock);
    if (!SendText(run, kComtestText, kComtestEchoPolls)) return 0;
    if (!run.Pause(100ms)) return 0;
    return SendText(run, kComtestSecondText, kEchoPolls);
}

int OpenAndTestPort(RunState& run) {
    if (!OpenChosenPort(run)) {
        return run.FailWithMessage(FailureKind::PortOpen, "Can not open serial port!",
                                   MessageIcon::None, run.port.LastOpenError().Describe());
    }
    if (!run.Pause(500ms)) return 0;
    run.display.ShowControl(ids::kPortTestLine, true);
    if (!run.Pause(500ms)) return 0;
    // The operator switches the receiver on after Next: knock until its boot console answers.
    while (!ComTest(run)) {
        if (run.stop.Requested()) return 0;
        const char carriageReturn = '\r';
        run.port.Write(&carriageReturn, 1);
        if (!run.Pause(100ms)) return 0;
    }
    run.display.ShowControl(ids::kPortTestDone, true);
    if (!run.Pause(500ms)) return 0;
    return 1;
}
