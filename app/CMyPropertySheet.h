#pragma once

#include <QDialog>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <map>

#include "core/Display.h"
#include "core/RunState.h"
#include "jobs/Jobs.h"

class QPushButton;
class QStackedWidget;
class CWizardPage;
class CMyPropertyPage1;
class CMyPropertyPage2;
class CMyPropertyPage3;

// The wizard: one page at a time in a common frame with Back, Next, Finish and Cancel, each
// switched on and off by itself. It owns the run and the jobs, and is the display through which
// the job shows everything: calls from the job thread are carried out here, on the user
// interface thread, while the job waits; the two page messages are posted.
class CMyPropertySheet : public QDialog, public IDisplay {
    Q_OBJECT

  public:
    explicit CMyPropertySheet(QWidget* parent = nullptr);
    ~CMyPropertySheet() override;

    RunState& Run() { return run_; }
    JobRunner& Jobs() { return jobs_; }
    CMyPropertyPage1& Page1() { return *page1_; }
    CMyPropertyPage2& Page2() { return *page2_; }
    CMyPropertyPage3& Page3() { return *page3_; }

    // Makes page `index` (0, 1, 2) the current one; its activation runs.
    void SetActivePage(int index);
    int ActivePage() const;
    QPushButton* Button(int id) const;
    // A control of any page by its id; null when there is none.
    QWidget* Control(int id) const;

    // Runs `then` after `duration` while the window keeps painting; until then no page changes.
    void PauseThen(std::chrono::milliseconds duration, std::function<void()> then);
    bool Pausing() const { return pauseTimer_.isActive(); }
    // Tests only: shortens the reboot pauses by this factor.
    void SetPauseScale(double scale) { pauseScale_ = scale; }

    // The file dialog (save for Upload) and the message boxes; tests put their own in.
    std::function<QString(bool save)> chooseFile;
    std::function<void(const MessageBoxRequest&)> showMessage;
    std::function<bool(const QString& text, const QString& caption)> askYesNo;

    // The sheet's page message handler: starts the job for page 1's mode. 1.
    int OnStartJob();

    // IDisplay, for the job and the stages.
    void ShowControl(int controlId, bool visible) override;
    void SetControlText(int controlId, std::string_view text) override;
    void EnableButton(int buttonId, bool enabled) override;
    void SetProgressPosition(int barId, int position) override;
    void SetProgressRange(int barId, int lowest, int highest) override;
    void ShowMessage(const MessageBoxRequest& message) override;
    bool AskYesNo(std::string_view text, std::string_view caption) override;
    void PostPageMessage(int messageId) override;

  protected:
    void done(int result) override;

  private:
    void Back();
    void Next();
    void Finish();
    void CancelWizard();
    // Runs `call` on the user interface thread and waits for it.
    void OnUiThread(const std::function<void()>& call);
    // Ends the job for good and lets nothing of the run stay open.
    void Shutdown();
    CWizardPage* Page(int index) const;

    RunState run_;
    JobRunner jobs_;
    QStackedWidget* stack_ = nullptr;
    CMyPropertyPage1* page1_ = nullptr;
    CMyPropertyPage2* page2_ = nullptr;
    CMyPropertyPage3* page3_ = nullptr;
    std::map<int, QPushButton*> buttons_;
    bool page2Shown_ = false;
    bool closing_ = false;
    std::atomic<bool> shutDown_{false};
    QTimer pauseTimer_;
    std::function<void()> afterPause_;
    double pauseScale_ = 1.0;
};
