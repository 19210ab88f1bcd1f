#include "app/WizardView.h"

#include <string>

#include "app/WizardIds.h"

void WizardView::OnReceiverAwaited(int, RunMode mode) {
    mode_ = mode;
    SetActivePage(1);
    SetButtons(false, false, false, true);
    ShowControl(ids::kPortTestLine, false);
    ShowControl(ids::kInfoLine, false);
    // A download sets its own text again before it shows the line.
    SetControlText(ids::kDownloadLine, texts::kDumpLine);
    for (int id :
         {ids::kDownloadLine, ids::kPortTestDone, ids::kInfoDone, ids::kDownloadDone,
          ids::kTransferBar, ids::kTransferPercent, ids::kTransferResult, ids::kTransferFailed}) {
        ShowControl(id, false);
    }
}

void WizardView::SetButtons(bool back, bool next, bool finish, bool cancel) {
    EnableButton(ids::kBack, back);
    EnableButton(ids::kNext, next);
    EnableButton(ids::kFinish, finish);
    EnableButton(ids::kCancel, cancel);
}

void WizardView::ResetBar(int barId, int labelId) {
    SetProgressPosition(barId, 0);
    SetControlText(labelId, "0%");
    SetProgressRange(barId, 0, 100);
}

void WizardView::OnStage(const StageEvent& event) {
    if (event.step == StageStep::Failed) return ShowFailure(event);
    const bool started = event.step == StageStep::Started;
    switch (event.stage) {
        case Stage::PortTest:
            if (event.step == StageStep::Waiting) {
                SetControlText(ids::kPortTestLine, event.note);
                portNoteShown_ = true;
                ShowControl(ids::kPortTestLine, true);
            } else if (started) {
                if (portNoteShown_) SetControlText(ids::kPortTestLine, texts::kPortTestLine);
                portNoteShown_ = false;
                ShowControl(ids::kPortTestLine, true);
            } else {
                ShowControl(ids::kPortTestDone, true);
            }
            break;
        case Stage::ReceiverInfo:
            ShowControl(started ? ids::kInfoLine : ids::kInfoDone, true);
            break;
        case Stage::Download:
        case Stage::Dump:
            if (started) {
                if (event.stage == Stage::Download)
                    SetControlText(ids::kDownloadLine, texts::kDownloadLine);
                ShowControl(ids::kDownloadLine, true);
                ShowControl(ids::kTransferBar, true);
                ShowControl(ids::kTransferPercent, true);
                ResetBar(ids::kTransferBar, ids::kTransferPercent);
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
                ResetBar(ids::kBurnBar, ids::kBurnPercent);
            } else {
                ShowControl(ids::kBurnSucceeded, true);
                EnableButton(ids::kNext, true);
                EnableButton(ids::kFinish, true);
            }
            break;
        default: break;
    }
}

void WizardView::ShowFailure(const StageEvent& event) {
    if (mode_ == RunMode::Upload) {
        // The dump's failure: Back to choose again; the file is dealt with already.
        SetButtons(true, false, false, false);
        return;
    }
    // A receiver whose port went away mid-burn is probably still burning: its page keeps the
    // warning.
    if (event.stage == Stage::Burn && event.failure.kind != FailureKind::PortLost)
        ShowControl(ids::kBurnFailed, true);
    ShowControl(ids::kTransferFailed, true);
    SetButtons(true, false, false, true);
}

void WizardView::OnProgress(const ProgressEvent& event) {
    const bool burn = event.what == ProgressOf::Burn;
    SetProgressPosition(burn ? ids::kBurnBar : ids::kTransferBar, event.percent);
    SetControlText(burn ? ids::kBurnPercent : ids::kTransferPercent,
                   std::to_string(event.percent) + "%");
}

void WizardView::OnChoiceAgain() {
    SetActivePage(0);
}
