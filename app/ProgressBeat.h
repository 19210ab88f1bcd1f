#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <mutex>
#include <vector>

#include "app/UiQueue.h"

class StationPortRow;

// The beat at which the station's rows show their progress: a row with a new figure asks for
// the next beat from its port's thread, and the window wakes once a beat for all of them,
// a few times a second, however many ports send figures. A bench of 32 bars each moving at
// every figure would keep the window's thread busy.
class ProgressBeat : public QObject {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kEvery{250};

    explicit ProgressBeat(QObject* parent);

    // From any thread: `row` has a figure to show at the next beat.
    void Due(StationPortRow* row);
    // On the window's thread: `row` goes, and is shown no more.
    void Forget(StationPortRow* row);

  private:
    void Schedule();
    void Beat();

    UiQueue posted_{this};
    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
    std::mutex mutex_;
    std::vector<StationPortRow*> due_;  // under mutex_
    bool scheduled_ = false;            // under mutex_: the window is woken for the next beat
};
