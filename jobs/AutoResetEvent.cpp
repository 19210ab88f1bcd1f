/*
 * A flag and a cancel mark, both guarded by one mutex and waited on through one condition
 * variable; Wait takes the flag and clears it, and a cancel outranks a set until Reset.
 */
#include "jobs/AutoResetEvent.h"

void AutoResetEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_one();
}

bool AutoResetEvent::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_ || cancelled_; });
    // Cancellation wins even when the flag is set too; the flag is left set.
    if (cancelled_) return false;
    set_ = false;
    return true;
}

void AutoResetEvent::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

void AutoResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
    cancelled_ = false;
}
