#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// A request to stop a job for good (the wizard closing, Ctrl-C on the command line). The job's
// fixed pauses wait on it, so a stop never waits out a pause.
class StopSignal {
  public:
    void Request();
    void Reset();
    bool Requested() const { return requested_.load(); }

    // Sleeps for `duration` unless a stop is requested first; false when it was.
    bool SleepFor(std::chrono::milliseconds duration);
    // Sleeps until `deadline` unless a stop is requested first; false when it was. Nothing but
    // a stop ends it early.
    bool SleepUntil(std::chrono::steady_clock::time_point deadline);
    // The pause between receivers: as SleepUntil, but EndPause ends it early too (true then).
    // An EndPause that came before it began is forgotten.
    bool PauseUntil(std::chrono::steady_clock::time_point deadline);
    // Ends a PauseUntil in progress early, without stopping anything (the operator's Next).
    void EndPause();

  private:
    std::atomic<bool> requested_{false};
    bool pausing_ = false;
    bool pauseEnded_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
};
