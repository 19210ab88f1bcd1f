#include "jobs/Jobs.h"

#include <chrono>

#include "core/RunState.h"
#include "image/BlockCrc.h"
#include "image/ImageFile.h"
#include "protocol/BurnRebootCancel.h"
#include "protocol/DownloadCommands.h"
#include "protocol/FlashDump.h"
#include "protocol/FlashVerify.h"
#include "protocol/PortTest.h"
#include "protocol/ReceiverInfo.h"

using namespace std::chrono_literals;

namespace {

// What a stage that gave no reason of its own is said to have failed with.
const char* FallbackText(Stage stage) {
    switch (stage) {
        case Stage::Image: return "The image could not be read.";
        case Stage::PortTest: return "The port test failed.";
        case Stage::ReceiverInfo: return "The image does not fit the receiver.";
        case Stage::Address: return "The start address was not taken.";
        case Stage::Download: return "The download failed.";
        case Stage::Burn: return "The burn failed.";
        case Stage::Dump: return "The dump failed.";
        case Stage::Verify: return "The verify failed.";
        default: return "The run failed.";
    }
}

// Notes which stage a failure belongs to; true when the stage succeeded. A stage that ended
// without a reason of its own while nobody stopped the run is given one.
bool Passed(RunState& run, Stage stage, const StageResult& result) {
    if (result) return true;
    if (run.failure.stage == Stage::None) run.failure.stage = stage;
    // The run keeps its first reason; this one counts only when the stage gave none.
    static_cast<void>(run.Fail(FailureKind::NoAnswer, FallbackText(stage)));
    return false;
}

// A port that went away is no protocol failure: the operator hears of it, whatever the stage.
void TellOfLostPort(RunState& run, std::string details = {}) {
    if (run.failure.kind == FailureKind::PortLost)
        ShowError(run.observer, run.failure.text, NoticeLevel::Plain, std::move(details));
}

JobResult DownloadFailed(RunState& run) {
    run.FreeLists();
    // A job told to stop (a cancel, the window closing, Ctrl-C) leaves the pages as they are,
    // and the port to the one who stops it: a receiver in a transfer must hear "TIXE_DMC"
    // before the port closes.
    if (run.stop.Requested()) return JobResult::Stopped;
    run.port.Close();
    TellOfLostPort(run);
    run.observer.OnStage(StageEvent{run.failure.stage, StageStep::Failed, {}, run.failure});
    return JobResult::Failed;
}

JobResult DumpFailed(RunState& run, DumpFile& target) {
    run.port.Close();
    // The dump ends its file on its own way out; a failure before it must end it too.
    target.Discard();
    if (run.stop.Requested()) return JobResult::Stopped;
    TellOfLostPort(run, DumpLeftAlone(run));
    run.observer.OnStage(StageEvent{run.failure.stage, StageStep::Failed, {}, run.failure});
    return JobResult::Failed;
}

}  // namespace

JobResult LoadReceiver(RunState& run) {
    run.FreeLists();
    // The image is read again by its path: it must still be the file the operator accepted.
    if (!ImageUnchanged(run)) {
        run.failure.stage = Stage::Image;
        static_cast<void>(run.FailWithMessage(FailureKind::File,
                                              "Image file has changed, please open it again!"));
        return DownloadFailed(run);
    }
    if (!Passed(run, Stage::PortTest, OpenAndTestPort(run)) ||
        !Passed(run, Stage::ReceiverInfo, CollectReceiverInfo(run)) ||
        !Passed(run, Stage::Address, SendAddressCommand(run)) ||
        !Passed(run, Stage::Download, DownloadBlocks(run))) {
        return DownloadFailed(run);
    }
    return JobResult::Succeeded;
}

JobResult BurnReceiver(RunState& run, bool verifyNext) {
    run.Pause(5ms);
    if (!Passed(run, Stage::Burn, BurnFlash(run))) return DownloadFailed(run);
    // The verify checks the flash against the plan and the blocks the receiver reported.
    if (!verifyNext) run.FreeLists();
    return JobResult::Succeeded;
}

JobResult VerifyReceiver(RunState& run) {
    if (!Passed(run, Stage::Verify, VerifyFlash(run))) return DownloadFailed(run);
    run.FreeLists();
    return JobResult::Succeeded;
}

JobResult DumpJob(RunState& run, DumpFile& target) {
    run.FreeLists();
    if (!Passed(run, Stage::PortTest, OpenAndTestPort(run)) ||
        !Passed(run, Stage::Dump, DumpFlash(run, target))) {
        return DumpFailed(run, target);
    }
    run.port.Close();
    return JobResult::Succeeded;
}
