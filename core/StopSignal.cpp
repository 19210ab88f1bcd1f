/*
 * Keeps the stop flag and the pause flags under one mutex and condition variable. Every sleep
 * waits on wake_ with a predicate, so a Request made before the wait begins still ends it at once.
 */
#include "core/StopSignal.h"

void StopSignal::Request() {
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    wake_.notify_all();
}

void StopSignal::Reset() {
    std::lock_guard lock(mutex_);
    requested_ = false;
}

bool StopSignal::SleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // wait_for answers the predicate's value, true when stopped, so it is negated.
    return !wake_.wait_for(lock, duration, [this] { return requested_.load(); });
}

bool StopSignal::PauseUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, deadline, [this] { return requested_.load() || pauseEnded_; });
    // Each return disarms the pause and clears pauseEnded_, so an EndPause after it is ignored
    // until the next ArmPause.
    armed_ = false;
    pauseEnded_ = false;
    return !requested_.load();
}

void StopSignal::ArmPause() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    pauseEnded_ = false;
}

void StopSignal::EndPause() {
    {
        std::lock_guard lock(mutex_);
        // Without ArmPause, an EndPause is dropped.
        if (!armed_) return;
        pauseEnded_ = true;
    }
    wake_.notify_all();
}

bool StopSignal::SleepUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, deadline, [this] { return requested_.load(); });
}
