#include "cli/CliDisplay.h"

#include "core/Ids.h"
#include "core/RunState.h"
#include "core/platform/Terminal.h"
#include "resources/PageTexts.h"

namespace {

bool IsProgressBar(int id) {
    return id == ids::kTransferBar || id == ids::kBurnBar;
}

bool IsProgressLabel(int id) {
    return id == ids::kTransferPercent || id == ids::kBurnPercent;
}

}  // namespace

CliDisplay::CliDisplay(std::FILE* out, Answer answer)
    : out_(out), terminal_(IsTerminal(out)), answer_(answer) {}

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

void CliDisplay::ShowControl(int controlId, bool visible) {
    if (!visible || IsProgressBar(controlId) || IsProgressLabel(controlId)) return;
    std::lock_guard lock(outputMutex_);
    auto text = texts_.find(controlId);
    std::string shown =
        text != texts_.end() ? text->second : std::string(texts::ControlText(controlId));
    if (!shown.empty()) Line(shown);
}

void CliDisplay::SetControlText(int controlId, std::string_view text) {
    std::lock_guard lock(outputMutex_);
    texts_[controlId] = std::string(text);
}

void CliDisplay::EnableButton(int, bool) {}

void CliDisplay::SetProgressRange(int, int, int) {
    std::lock_guard lock(outputMutex_);
    progressStart_ = std::chrono::steady_clock::now();
    lastTenth_ = 0;
}

void CliDisplay::SetProgressPosition(int barId, int position) {
    std::lock_guard lock(outputMutex_);
    const char* what = barId == ids::kBurnBar ? "burn" : "data";
    std::string figures = std::to_string(position) + "%";
    // The burn reports kilobytes the receiver wrote; the transfer and dump count bytes here.
    if (barId == ids::kTransferBar && run_ != nullptr) {
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - progressStart_)
                .count();
        uint64_t bytes = run_->bytesDone;
        char rate[64];
        std::snprintf(rate, sizeof rate, "  %llu bytes  %.1f KiB/s",
                      static_cast<unsigned long long>(bytes),
                      seconds > 0 ? static_cast<double>(bytes) / 1024.0 / seconds : 0.0);
        figures += rate;
    }
    if (terminal_) {
        std::fprintf(out_, "\r%s %s\033[K", what, figures.c_str());
        std::fflush(out_);
        progressLineOpen_ = true;
        return;
    }
    int tenth = position / 10;
    if (tenth == lastTenth_ || position <= 0) return;
    lastTenth_ = tenth;
    std::fprintf(out_, "%s %s\n", what, figures.c_str());
    std::fflush(out_);
}

void CliDisplay::ShowMessage(const MessageBoxRequest& message) {
    std::lock_guard lock(outputMutex_);
    Line(message.text);
    if (!message.details.empty()) Line("  " + message.details);
}

bool CliDisplay::AskYesNo(std::string_view text, std::string_view) {
    {
        std::lock_guard lock(outputMutex_);
        Line(std::string(text));
        if (answer_ != Answer::Ask) {
            Line(answer_ == Answer::Yes ? "yes (--yes)" : "no (--no)");
            return answer_ == Answer::Yes;
        }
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
    return reply && !reply->empty() && ((*reply)[0] == 'y' || (*reply)[0] == 'Y');
}

void CliDisplay::AbandonQuestions() {
    questionsAbandoned_ = true;
    questionWake_.Signal();
}

void CliDisplay::ResumeQuestions() {
    questionsAbandoned_ = false;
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
    if (!queued_.wait_for(lock, duration, [this] { return !events_.empty(); })) return false;
    event = events_.front();
    events_.pop_front();
    return true;
}
