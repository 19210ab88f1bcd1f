#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "jobs/AutoResetEvent.h"

struct RunState;

// How a job ended.
enum class JobResult { Succeeded, Failed, Stopped };

// Runs the download and dump jobs of a run on their own thread, one at a time. The front end
// (the wizard's sheet, the command line) owns one and calls OnStartJob each time the transfer
// page becomes active. No thread is ever left behind: a new job joins the last one, and Stop()
// or destruction ends a running job and joins it.
class JobRunner {
  public:
    // `ended` is called on the job thread as the job's last act.
    explicit JobRunner(RunState& run, std::function<void(JobResult)> ended = {});
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts the job that page 1's mode calls for. 1, as the page message answers.
    int OnStartJob();
    // Asks a running job to stop for good: every wait wakes, the port is closed, and the
    // thread is joined. A job that has ended is only joined.
    void Stop();
    // Waits for the running job, if any, to end by itself.
    void Join();
    bool Running() const { return running_.load(); }

    // Set by the burn page when it becomes active; the download job waits on it to burn.
    AutoResetEvent burnFlashEvent;

    // The jobs themselves, run on the job thread.
    JobResult DownloadJob();
    JobResult DumpJob();

  private:
    void Run(JobResult (JobRunner::*job)());
    JobResult DownloadFailed();
    JobResult DumpFailed();

    RunState& run_;
    std::function<void(JobResult)> ended_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};
