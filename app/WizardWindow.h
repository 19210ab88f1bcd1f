#pragma once

#include <QDialog>
#include <QPointer>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/UiQueue.h"
#include "app/WizardRecords.h"
#include "app/WizardView.h"
#include "core/RunState.h"
#include "jobs/ReceiverCycle.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class WizardPage;
class SourcePage;
class TransferPage;
class BurnPage;

// The wizard: one page at a time in a common frame with Back, Next, Finish and Cancel, each
// switched on and off by itself. It owns the run and the receiver cycle, and is the display
// through which the cycle shows everything: calls from the cycle's thread are carried out
// here, on the user interface thread, while the cycle waits.
class WizardWindow : public QDialog, public WizardView {
    Q_OBJECT

  public:
    // Whether the operator asked for a sound when a receiver is done or needs a hand.
    bool soundOn = false;

    explicit WizardWindow(CycleSettings settings = {}, QWidget* parent = nullptr);
    ~WizardWindow() override;

    RunState& Run() { return run_; }
    ReceiverCycle& Cycle() { return cycle_; }
    SourcePage& Source() { return *sourcePage_; }
    TransferPage& Transfer() { return *transferPage_; }
    BurnPage& Burn() { return *burnPage_; }

    int ActivePage() const;
    QPushButton* Button(int id) const;
    // A control of any page by its id; null when there is none.
    QWidget* Control(int id) const;
    // Page 2's tally of the receivers since the wizard started, and the note of a record that
    // could not be written; both outside the pages.
    QLabel* TallyLine() const { return tally_; }
    QLabel* RecordNote() const { return recordNote_; }
    // Opens the records window.
    QPushButton* RecordsButton() const { return recordsButton_; }

    // Page 1's choice is kept in `path` at each start of a run, and given back now from the
    // last one. Without a call nothing is remembered (the tests' windows).
    void RememberChoicesIn(const QString& path);

    // The session ends (log-out, shutdown, a termination signal): the wizard closes whatever
    // runs; a burn in progress is left to the receiver.
    void EndSession();
    // The same, asked for from any thread (a termination signal's watcher).
    void EndSessionSoon();

    // The file dialog (save for Upload) and the message boxes; tests put their own in.
    std::function<QString(bool save)> chooseFile;
    std::function<void(const Notice&)> showMessage;
    std::function<bool(const QString& text, const QString& caption)> askYesNo;

    // The wizard's controls, as the view of the run sets them.
    void ShowControl(int controlId, bool visible) override;
    void SetControlText(int controlId, std::string_view text) override;
    void EnableButton(int buttonId, bool enabled) override;
    void SetProgressPosition(int barId, int position) override;
    void SetProgressRange(int barId, int lowest, int highest) override;
    // Makes page `index` (0, 1, 2) the current one; its activation runs.
    void SetActivePage(int index) override;

    // What the run tells beyond the pages: notices, the question, each receiver's end.
    void OnNotice(const Notice& message) override;
    bool Ask(const Question& question) override;
    void OnReceiverEnded(const ReceiverReport& report) override;
    void OnCycleEnded(CycleEnd end) override;
    void AbandonQuestions() override;
    // The wizard's yes/no question, No by default; from any thread. With `forTheRun`, the box
    // offers to keep the answer for every receiver of this run.
    bool AskYesNo(std::string_view text, bool forTheRun = false);
    void ResumeQuestions() override;

  public slots:
    // Escape, the close button, the window manager's close and Cancel all come here.
    void reject() override;

  protected:
    void done(int result) override;

  private:
    void Back();
    void Next();
    void Finish();
    // Escape, close or Finished while the receiver burns or is read back.
    void WaitOutTheReceiver();
    // The records file, opened at the first Next; false when the operator would rather not go
    // on without records.
    bool RecordsReady();
    void ReceiverEnded(const ReceiverReport& report);
    // The desktop's attention hint (and the sound, when the operator wants it): a receiver is
    // done, or a question waits.
    void CallOperator();
    // Runs `call` on the user interface thread and waits for it.
    void OnUiThread(std::function<void()> call);
    // Runs `ask` on the window's thread and waits for the answer it gives; `fallback` when the
    // window is closing or a stop abandons the question.
    int WaitForAnswer(const std::function<void(std::function<void(int)>)>& ask, int fallback);
    // Shows the box that `make` builds and waits, on the cycle's thread, for the operator's
    // button; `fallback` when the question is abandoned. No nested event loop: a stop can
    // always end the wait.
    int WaitForBox(const std::function<QMessageBox*()>& make, int fallback);
    // Ends the cycle for good and lets nothing of the run stay open.
    void Shutdown();
    WizardPage* Page(int index) const;

    UiQueue ui_{this};  // before the run and the cycle, which post to it until they end
    RunState run_;
    ReceiverCycle cycle_;
    WizardRecords records_;
    QString choicePath_;
    int receiversEnded_ = 0;  // numbers the notes of records that could not be kept
    QLabel* tally_ = nullptr;
    QPushButton* recordsButton_ = nullptr;
    QLabel* recordNote_ = nullptr;
    bool waitingNoteShown_ = false;  // the note tells of a record waiting for the file
    QStackedWidget* stack_ = nullptr;
    SourcePage* sourcePage_ = nullptr;
    TransferPage* transferPage_ = nullptr;
    BurnPage* burnPage_ = nullptr;
    std::map<int, QPushButton*> buttons_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> shutDown_{false};
    bool sessionEnding_ = false;
    bool finishing_ = false;  // Finished was pressed: the window closes after the reboot
    // Escape or close while the receiver burned: the window closes once the cycle has ended.
    std::atomic<bool> closeWhenEnded_{false};

    std::mutex boxMutex_;
    std::condition_variable boxAnswered_;
    std::optional<int> boxAnswer_;
    bool questionsAbandoned_ = false;
    // The operator's answer kept for every receiver of this run; reset at each start from
    // page 1.
    std::optional<bool> answerForTheRun_;
    QPointer<QMessageBox> openBox_;
};
