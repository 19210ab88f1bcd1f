#pragma once

#include <condition_variable>
#include <mutex>

// An event that lets one waiter through per Set and is clear again after it. The burn page
// sets it when it has become active; the download job waits on it before it burns. Cancel()
// wakes every wait for good, for a job that has to stop.
class AutoResetEvent {
  public:
    void Set();
    // True when the event was set; false when the wait was cancelled.
    bool Wait();
    void Cancel();
    // Clear, and no longer cancelled: ready for the next run.
    void Reset();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
    bool cancelled_ = false;
};
