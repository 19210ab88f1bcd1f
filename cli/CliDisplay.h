#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "core/Display.h"
#include "core/platform/WakeEvent.h"

struct RunState;

// What the command line's main loop waits for.
struct CliEvent {
    enum class Kind { CycleEnded, Interrupted };
    Kind kind;
    int value = 0;  // how the cycle ended
};

// The command line's display: every status line and message box text goes to standard error
// as the stages show it; progress is one updating line on a terminal, a line per 10% elsewhere.
// The cycle's end and the signals are queued for the main loop.
class CliDisplay : public IDisplay {
  public:
    enum class Answer { Ask, Yes, No };

    CliDisplay(std::FILE* out, Answer answer);

    // The run whose byte counts the progress line shows.
    void Attach(const RunState* run) { run_ = run; }

    void ShowControl(int controlId, bool visible) override;
    void SetControlText(int controlId, std::string_view text) override;
    void EnableButton(int buttonId, bool enabled) override;
    void SetProgressPosition(int barId, int position) override;
    void SetProgressRange(int barId, int lowest, int highest) override;
    void ShowMessage(const MessageBoxRequest& message) override;
    bool AskYesNo(std::string_view text, std::string_view caption) override;
    void SetActivePage(int) override {}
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
    void EndProgressLine();

    std::FILE* out_;
    const bool terminal_;
    const Answer answer_;
    const RunState* run_ = nullptr;
    std::mutex outputMutex_;
    std::map<int, std::string> texts_;
    bool progressLineOpen_ = false;
    int lastTenth_ = -1;
    std::chrono::steady_clock::time_point progressStart_ = std::chrono::steady_clock::now();

    // Wakes a question waiting at the terminal; set while questions are abandoned.
    WakeEvent questionWake_;
    std::atomic<bool> questionsAbandoned_{false};

    std::mutex queueMutex_;
    std::condition_variable queued_;
    std::deque<CliEvent> events_;
};
