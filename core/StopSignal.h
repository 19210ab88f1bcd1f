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
    bool PauseUntil(std::chrono::steady_clock::time_point deadline);
    // From here on an EndPause is kept for the next PauseUntil; one from before is forgotten.
    void ArmPause();
    // Ends the armed pause early, in progress or about to begin, without stopping anything
    // (the operator's Next).
    void EndPause();

  private:
    std::atomic<bool> requested_{false};
    bool armed_ = false;
    bool pauseEnded_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
};
