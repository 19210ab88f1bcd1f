#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "core/ProgressMeter.h"
#include "core/RunObserver.h"
#include "core/platform/WakeEvent.h"

// What the command line's main loop waits for.
struct CliEvent {
    enum class Kind { CycleEnded, Interrupted };
    Kind kind;
    int value = 0;  // how the cycle ended
};

// The command line's display: every stage's line and every notice goes to standard error as
// the run tells it; progress (bytes done of the total, the rate, the time left) is one updating
// line on a terminal, a line per 10% elsewhere.
// The cycle's end and the signals are queued for the main loop.
class CliDisplay : public RunObserver {
  public:
    enum class Answer { Ask, Yes, No };

    CliDisplay(std::FILE* out, Answer answer);

    void OnReceiverAwaited(int number, RunMode mode) override;
    void OnStage(const StageEvent& event) override;
    void OnProgress(const ProgressEvent& event) override;
    void OnNotice(const Notice& message) override;
    bool Ask(const Question& question) override;
    void AbandonQuestions() override;
    void ResumeQuestions() override;

    void Post(CliEvent event);
    CliEvent WaitEvent();
    // Waits up to `duration` for an event; true with it in `event` when one came.
    bool WaitEvent(std::chrono::milliseconds duration, CliEvent& event);

    // Prints a line of the tool's own (a summary, a hint).
    void Print(const std::string& line);

  private:
    void Line(const std::string& text);
    void ShowFigure(const ProgressEvent& event);
    void EndProgressLine();

    std::FILE* out_;
    const bool terminal_;
    const Answer answer_;
    std::mutex outputMutex_;
    RunMode mode_ = RunMode::Download;
    bool progressLineOpen_ = false;
    int lastTenth_ = -1;
    ProgressMeter meter_;

    // Wakes a question waiting at the terminal; set while questions are abandoned.
    WakeEvent questionWake_;
    std::atomic<bool> questionsAbandoned_{false};

    std::mutex queueMutex_;
    std::condition_variable queued_;
    std::deque<CliEvent> events_;
};
