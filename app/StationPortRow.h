#pragma once

#include "app/UiQueue.h"

#include <QColor>
#include <QObject>
#include <QRect>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "core/PortList.h"
#include "core/ProgressMeter.h"
#include "core/RunObserver.h"
#include "jobs/Station.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class ProgressBeat;
class QWidget;

// One port's line of the station window: its check box, the device the name leads to, what
// the port is doing, its progress bar with the figures under it, its counts, and a button that
// starts it again once it has stopped; a failed receiver's reason goes on a line of its own
// under it. It also watches the port's receiver cycle: what the cycle tells is queued to the
// window's thread and never waits for it, so that no port waits while the window is busy.
class StationPortRow : public QObject, public RunObserver {
    Q_OBJECT

  public:
    enum class State {
        Idle,
        Opening,
        Waiting,
        PortTested,
        Information,
        Downloading,
        Downloaded,
        Burning,
        Verifying,  // the flash read back after the burn
        Rebooting,
        Loaded,
        Failed,
        Stopped,
        BurnLeft,
    };

    // The port `port`, shown as `label` ("COM3", "ttyUSB0"), its widgets children of `parent`.
    StationPortRow(const ListedPort& port, const QString& label, QWidget* parent);
    ~StationPortRow() override;

    // Puts the row's widgets on lines `line` and `line + 1` of `grid`.
    void Place(QGridLayout* grid, int line);
    static constexpr int kColumns = 7;

    std::string Name() const { return port_.name; }
    QCheckBox* Choice() const { return choice_; }
    QLabel* Device() const { return device_; }
    QLabel* StateLabel() const { return state_; }
    QProgressBar* Bar() const { return bar_; }
    QLabel* Figures() const { return figures_; }
    QLabel* Reason() const { return reason_; }
    QPushButton* RestartButton() const { return restart_; }
    // The colour of how the row's last receiver ended (loaded, failed); invalid when none.
    QColor Tint() const { return tint_; }
    // Where the row lies among the rows, for its colour behind it.
    QRect Band() const;
    State CurrentState() const { return current_; }
    // What the row says it does, with a failure's reason.
    QString StateText() const;
    // The device column's words, as the operator reads them.
    QString DeviceText() const;
    int Loaded() const { return loaded_; }
    int Failed() const { return failed_; }
    bool Chosen() const;
    // The port's cycle has ended and may be started again alone.
    bool Restartable() const;

    // Where the name leads now, as the machine's list says.
    void ShowDevice(const ListedPort& port);
    // The row is one of the running station's ports: it is shown as live, not as a disabled
    // control, and its port is not dropped from the list while it runs.
    void SetInRun(bool inRun);
    bool InRun() const { return inRun_; }
    // Shows how the last receiver ended: the row's colour, the reason, the restart button.
    void ShowOutcome();
    // The operator added it by its path: it stays in the list when its device goes.
    bool added = false;

    // On the window's thread: a run starts and the row starts afresh; if the port is in the
    // run, the block-list question is answered `continueOnDiffer` for each of its receivers.
    void Begin(bool continueOnDiffer);
    // The port's cycle starts again alone; the counts go on.
    void Restarted();
    // Stop was asked for: a receiver that burns finishes first, and the row says so.
    void StopRequested();
    void ReceiverEnded(const ReceiverReport& report, const PortTally& tally);
    void PortEnded(CycleEnd end);

    // Where the row's figures wait for the window's next beat; none: each is shown at once.
    void SetBeat(ProgressBeat* beat) { beat_ = beat; }
    // At the beat: the latest figure moves the bar, and the words under it now and then.
    void ShowFigure();

    // Runs `call` on the window's thread after everything the port's cycle has told the row so
    // far: the station's word of a receiver's end comes after the stages before it.
    void PostAfterStages(std::function<void()> call) { posted_.Post(std::move(call)); }

    // What the port's cycle tells, from its thread.
    void OnReceiverAwaited(int number, RunMode mode) override;
    void OnStage(const StageEvent& event) override;
    void OnProgress(const ProgressEvent& event) override;
    void OnNotice(const Notice& message) override;
    bool Ask(const Question& question) override;

  signals:
    // Every state the row enters, in order: what an operator watching it would have seen.
    void stateChanged(StationPortRow::State state, const QString& text);
    // The operator asks for the port to be started again.
    void restartAsked(StationPortRow* row);

  private:
    // Runs `call` on the window's thread: at once when already there, else queued after every
    // call before it.
    template <typename Call>
    void Post(Call call);
    void Enter(State state);
    // Enters `state` from the cycle's thread; the same state again shows its new words.
    void Reach(State state);
    void Refresh();
    // The words of the state label, without a failure's reason.
    QString StateWords() const;

    ListedPort port_;
    QCheckBox* choice_ = nullptr;
    QLabel* device_ = nullptr;
    QLabel* state_ = nullptr;
    QWidget* progress_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* figures_ = nullptr;
    QLabel* loadedLabel_ = nullptr;
    QLabel* failedLabel_ = nullptr;
    QPushButton* restart_ = nullptr;
    QLabel* reason_ = nullptr;
    UiQueue posted_{this};  // what the port's cycle tells, carried to the window's thread

    std::atomic<bool> continueOnDiffer_{false};
    ProgressBeat* beat_ = nullptr;
    State current_ = State::Idle;
    QColor tint_;
    ProgressMeter meter_;
    ProgressMeter::Clock::time_point figuresWritten_;  // when the figures were last written
    // The cycle's latest figure, waiting for the window.
    struct Figure {
        ProgressEvent event;
        ProgressMeter::Clock::time_point at;
    };
    std::mutex figureMutex_;
    Figure latest_;               // under figureMutex_
    bool figureAwaited_ = false;  // under figureMutex_: the window is woken for it already
    bool inRun_ = false;
    bool stopRequested_ = false;
    bool ended_ = false;
    CycleEnd end_ = CycleEnd::Served;
    int loaded_ = 0;
    int failed_ = 0;
    // What the current receiver's stages said to the operator, for a failure that has no
    // words of its own.
    QString message_;
    QString waitingNote_;  // why the port waits, when not for a receiver
    QString failure_;      // the last failed receiver's reason
};
