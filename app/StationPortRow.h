#pragma once

#include "app/UiQueue.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <string>

#include "core/RunObserver.h"
#include "jobs/Station.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QWidget;

// One port's line of the station window: its check box, the device the name leads to, what
// the port is doing, its progress bar and its counts. It also watches the port's receiver
// cycle: what the cycle tells is queued to the window's thread and never waits for it, so that
// no port waits while the window is busy; a notice becomes the row's text.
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
        Rebooting,
        Loaded,
        Failed,
        Stopped,
        BurnLeft,
    };

    // Port `number` (1 for COM1) on line `line` of `grid`.
    StationPortRow(int number, QGridLayout* grid, int line, QWidget* parent);

    std::string Name() const { return name_; }
    QCheckBox* Choice() const { return choice_; }
    QLabel* Device() const { return device_; }
    QLabel* StateLabel() const { return state_; }
    QProgressBar* Bar() const { return bar_; }
    State CurrentState() const { return current_; }
    QString StateText() const;
    int Loaded() const { return loaded_; }
    int Failed() const { return failed_; }
    bool Chosen() const;

    // Shows which device the name leads to on this machine now.
    void ShowDevice();

    // On the window's thread: a run starts and the row starts afresh; if the port is in the
    // run, the block-list question is answered `continueOnDiffer` for each of its receivers.
    void Begin(bool continueOnDiffer);
    // Stop was asked for: a receiver that burns finishes first, and the row says so.
    void StopRequested();
    void ReceiverEnded(const ReceiverReport& report, const PortTally& tally);
    void PortEnded(CycleEnd end);

    // What the port's cycle tells, from its thread.
    void OnReceiverAwaited(int number, RunMode mode) override;
    void OnStage(const StageEvent& event) override;
    void OnProgress(const ProgressEvent& event) override;
    void OnNotice(const Notice& message) override;
    bool Ask(const Question& question) override;

  signals:
    // Every state the row enters, in order: what an operator watching it would have seen.
    void stateChanged(StationPortRow::State state, const QString& text);

  private:
    // Runs `call` on the window's thread: at once when already there, else queued after every
    // call before it.
    template <typename Call>
    void Post(Call call);
    void Enter(State state);
    // Enters `state` from the cycle's thread; the same state again shows its new words.
    void Reach(State state);
    void Refresh();

    const std::string name_;
    QCheckBox* choice_;
    QLabel* device_;
    UiQueue posted_{this};  // what the port's cycle tells, carried to the window's thread
    QLabel* state_;
    QProgressBar* bar_;
    QLabel* loadedLabel_;
    QLabel* failedLabel_;

    std::atomic<bool> continueOnDiffer_{false};
    State current_ = State::Idle;
    bool stopRequested_ = false;
    bool ended_ = false;
    int loaded_ = 0;
    int failed_ = 0;
    // What the current receiver's stages said to the operator: its failure text.
    QString message_;
    QString waitingNote_;  // why the port waits, when not for a receiver
    QString failure_;
};
