#pragma once

#include <string_view>

#include "core/RunObserver.h"

// The wizard's view of a run: what the cycle tells in the receiver's terms becomes the pages,
// lines, bars and buttons of the wizard. Toolkit-free, so that the Qt window and the tests that
// check what the wizard would show share it. The derived class puts the controls on screen and
// answers the notices and the question.
class WizardView : public RunObserver {
  public:
    void OnReceiverAwaited(int number, RunMode mode) override;
    void OnStage(const StageEvent& event) override;
    void OnProgress(const ProgressEvent& event) override;
    void OnChoiceAgain() override;

  protected:
    virtual void ShowControl(int controlId, bool visible) = 0;
    virtual void SetControlText(int controlId, std::string_view text) = 0;
    virtual void EnableButton(int buttonId, bool enabled) = 0;
    virtual void SetProgressPosition(int barId, int position) = 0;
    virtual void SetProgressRange(int barId, int lowest, int highest) = 0;
    // Makes page `index` (0, 1, 2: source, transfer, burn) the one the operator sees.
    virtual void SetActivePage(int index) = 0;

  private:
    void SetButtons(bool back, bool next, bool finish, bool cancel);
    void ResetBar(int barId, int labelId);
    void ShowFailure(const StageEvent& event);

    RunMode mode_ = RunMode::Download;
    bool portNoteShown_ = false;  // the port test's line tells of a port that went away
};
