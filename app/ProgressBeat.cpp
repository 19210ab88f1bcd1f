/*
 * Rows ask for the next beat from any thread; only the first ask since the last beat posts
 * Schedule to the window's thread, which starts a single-shot timer aimed kEvery after the
 * previous beat. Beat takes the whole list under the lock, clears the flag and shows each row's
 * figure outside it.
 */
#include "app/ProgressBeat.h"

#include <algorithm>

#include "app/StationPortRow.h"

ProgressBeat::ProgressBeat(QObject* parent) : QObject(parent), timer_(this) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ProgressBeat::Beat);
}

void ProgressBeat::Due(StationPortRow* row) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        due_.push_back(row);
        wake = !scheduled_;
        scheduled_ = true;
    }
    // Many figures between beats cost one wake of the window's thread.
    if (wake) posted_.Post([this] { Schedule(); });
}

void ProgressBeat::Forget(StationPortRow* row) {
    std::lock_guard lock(mutex_);
    due_.erase(std::remove(due_.begin(), due_.end(), row), due_.end());
}

void ProgressBeat::Schedule() {
    if (timer_.isActive()) return;
    const auto since = std::chrono::steady_clock::now() - last_;
    // e.g. a beat 100 ms ago waits another 150 ms; one more than 250 ms ago fires at once.
    const auto wait = since < kEvery ? kEvery - since : std::chrono::steady_clock::duration{};
    timer_.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

void ProgressBeat::Beat() {
    std::vector<StationPortRow*> due;
    {
        std::lock_guard lock(mutex_);
        // A row asked for twice before a beat is shown twice.
        due.swap(due_);
        scheduled_ = false;
    }
    last_ = std::chrono::steady_clock::now();
    for (StationPortRow* row : due)
        row->ShowFigure();
}
