#include "jobs/Jobs.h"

#include <chrono>

#include "core/Ids.h"
#include "core/RunState.h"
#include "image/BlockCrc.h"
#include "image/ImageFile.h"
#include "protocol/BurnRebootCancel.h"
#include "protocol/DownloadCommands.h"
#include "protocol/FlashDump.h"
#include "protocol/PortTest.h"
#include "protocol/ReceiverInfo.h"

using namespace std::chrono_literals;

JobRunner::JobRunner(RunState& run, std::function<void(JobResult)> ended)
    : run_(run), ended_(std::move(ended)) {}

JobRunner::~JobRunner() {
    Stop();
}

int JobRunner::OnStartJob() {
    Join();
    run_.stop.Reset();
    if (run_.page1.downloadMode) {
        burnFlashEvent.Reset();
        Run(&JobRunner::DownloadJob);
    } else if (run_.page1.uploadMode) {
        Run(&JobRunner::DumpJob);
    }
    return 1;
}

void JobRunner::Run(JobResult (JobRunner::*job)()) {
    running_ = true;
    thread_ = std::thread([this, job] {
        JobResult result = (this->*job)();
        running_ = false;
        if (ended_) ended_(result);
    });
}

void JobRunner::Stop() {
    if (thread_.joinable()) {
        run_.stop.Request();
        burnFlashEvent.Cancel();
        run_.port.Close();
    }
    Join();
}

void JobRunner::Join() {
    if (thread_.joinable()) thread_.join();
}

JobResult JobRunner::DownloadJob() {
    run_.FreeLists();
    BuildCrcTable();
    // The image is read again by its path: it must still be the file the operator accepted.
    if (!ImageUnchanged(run_)) {
        ShowError(run_.display, "Image file has changed, please open it again!");
        return DownloadFailed();
    }
    if (!OpenAndTestPort(run_)) return DownloadFailed();
    if (!CollectReceiverInfo(run_)) return DownloadFailed();
    if (!SendStartAddress(run_)) return DownloadFailed();
    if (!DownloadBlocks(run_)) return DownloadFailed();
    run_.display.PostPageMessage(ids::WM_SHOW_BURN_PAGE);
    if (!burnFlashEvent.Wait()) return DownloadFailed();
    run_.Pause(5ms);
    if (!BurnFlash(run_)) return DownloadFailed();
    run_.FreeLists();
    run_.display.PostPageMessage(ids::WM_BURN_DONE);
    return JobResult::Succeeded;
}

JobResult JobRunner::DownloadFailed() {
    run_.port.Close();
    run_.FreeLists();
    // A job told to stop (the wizard closing, Ctrl-C) leaves the pages as they are.
    if (run_.stop.Requested()) return JobResult::Stopped;
    IDisplay& display = run_.display;
    display.ShowControl(ids::kTransferFailed, true);
    display.EnableButton(ids::kBack, true);
    display.EnableButton(ids::kNext, false);
    display.EnableButton(ids::kFinish, false);
    display.EnableButton(ids::kCancel, true);
    return JobResult::Failed;
}

JobResult JobRunner::DumpJob() {
    run_.FreeLists();
    BuildCrcTable();
    if (!OpenAndTestPort(run_)) return DumpFailed();
    if (!DumpFlash(run_)) return DumpFailed();
    run_.port.Close();
    return JobResult::Succeeded;
}

JobResult JobRunner::DumpFailed() {
    run_.port.Close();
    // The dump closes its file on its own way out; a failure before it must close it too.
    run_.page1.imageFile.Reset();
    if (run_.stop.Requested()) return JobResult::Stopped;
    IDisplay& display = run_.display;
    display.EnableButton(ids::kBack, true);
    display.EnableButton(ids::kNext, false);
    display.EnableButton(ids::kFinish, false);
    display.EnableButton(ids::kCancel, false);
    return JobResult::Failed;
}
