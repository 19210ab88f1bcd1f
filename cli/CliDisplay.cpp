/*
 * Keeps one output stream in order for a run whose events come from other threads. Stage lines,
 * notices and questions are printed as whole lines under outputMutex_. Progress is either redrawn
 * in place on a terminal or printed as separate lines when TenthDue allows. Any open progress line
 * is closed before the next text line, so text never runs on after a figure. A separate queue
 * under queueMutex_ carries cycle ends and interrupts to the main loop.
 */
#include "cli/CliDisplay.h"

#include "cli/StageLines.h"
#include "cli/Summary.h"
#include "core/platform/Terminal.h"

CliDisplay::CliDisplay(std::FILE* out, Answer answer)
    : out_(out), terminal_(IsTerminal(out)), answer_(answer) {}

// Takes no lock of its own, so each caller holds outputMutex_ around it.
void CliDisplay::Line(const std::string& text) {
    EndProgressLine();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void CliDisplay::EndProgressLine() {
    if (progressLineOpen_) std::fputc('\n', out_);
    progressLineOpen_ = false;
}

void CliDisplay::Print(const std::string& line) {
    std::lock_guard lock(outputMutex_);
    Line(line);
}

void CliDisplay::OnReceiverAwaited(int, RunMode mode) {
    std::lock_guard lock(outputMutex_);
    mode_ = mode;
}

void CliDisplay::OnStage(const StageEvent& event) {
    std::lock_guard lock(outputMutex_);
    for (const std::string& line : StageLines(event, mode_))
        Line(line);
    // The figure starts at 0, shown at once on a terminal.
    if (ProgressOf what{}; StartsProgress(event, what)) {
        // Resetting the meter here makes the rate and time left cover only the stage that is
        // starting.
        meter_.Reset();
        ShowFigure(ProgressEvent{what, 0, 0, 0});
        lastTenth_ = 0;
    }
}

void CliDisplay::OnProgress(const ProgressEvent& event) {
    std::lock_guard lock(outputMutex_);
    meter_.Update(event.done, event.total);
    ShowFigure(event);
}

void CliDisplay::ShowFigure(const ProgressEvent& event) {
    std::string figures = std::to_string(event.percent) + "%";
    // While the meter has no total, the figure is the percentage alone.
    if (meter_.Total() > 0) figures += "  " + meter_.Text();
    const char* what = ProgressName(event.what);
    if (terminal_) {
        // The carriage return goes back to the start of the line, and the escape erases what is
        // left of a longer earlier figure; the open flag makes the next Line end this line first.
        std::fprintf(out_, "\r%s %s\033[K", what, figures.c_str());
        std::fflush(out_);
        progressLineOpen_ = true;
        return;
    }
    // Off a terminal, TenthDue weighs the percentage against lastTenth_ to decide whether this
    // figure gets a line of its own.
    if (!TenthDue(event.percent, lastTenth_)) return;
    std::fprintf(out_, "%s %s\n", what, figures.c_str());
    std::fflush(out_);
}

void CliDisplay::OnNotice(const Notice& message) {
    std::lock_guard lock(outputMutex_);
    Line(message.text);
    if (!message.details.empty()) Line("  " + message.details);
}

bool CliDisplay::Ask(const Question& question) {
    {
        std::lock_guard lock(outputMutex_);
        Line(question.text);
        // With --yes or --no, the decision is printed under the question so the output shows what
        // was answered.
        if (answer_ != Answer::Ask) {
            Line(answer_ == Answer::Yes ? "yes (--yes)" : "no (--no)");
            return answer_ == Answer::Yes;
        }
        // When standard input is not a terminal nobody can reply, so the answer is No.
        if (!InputIsTerminal()) {
            Line("no (standard input is not a terminal)");
            return false;
        }
        std::fprintf(out_, "[y/N] ");
        std::fflush(out_);
    }
    // The operator's answer is waited for without holding anything a stop needs: Ctrl-C
    // abandons the question, which then answers No.
    if (questionsAbandoned_) return false;
    std::optional<std::string> reply = ReadOperatorLine(questionWake_);
    // Only a reply beginning with y or Y means yes; an empty line or no reply at all means No.
    return reply && !reply->empty() && ((*reply)[0] == 'y' || (*reply)[0] == 'Y');
}

void CliDisplay::AbandonQuestions() {
    // The flag is set before the signal, so a question that starts after this also returns No at
    // once.
    questionsAbandoned_ = true;
    questionWake_.Signal();
}

void CliDisplay::ResumeQuestions() {
    questionsAbandoned_ = false;
    // Clearing the wake makes the next question wait for a reply again.
    questionWake_.Clear();
}

void CliDisplay::Post(CliEvent event) {
    {
        std::lock_guard lock(queueMutex_);
        events_.push_back(event);
    }
    queued_.notify_all();
}

CliEvent CliDisplay::WaitEvent() {
    std::unique_lock lock(queueMutex_);
    queued_.wait(lock, [this] { return !events_.empty(); });
    CliEvent event = events_.front();
    events_.pop_front();
    return event;
}

bool CliDisplay::WaitEvent(std::chrono::milliseconds duration, CliEvent& event) {
    std::unique_lock lock(queueMutex_);
    // On a timeout with the queue still empty, this returns false and leaves `event` untouched.
    if (!queued_.wait_for(lock, duration, [this] { return !events_.empty(); })) return false;
    event = events_.front();
    events_.pop_front();
    return true;
}
