/*
 * Gathers the output of several ports loading at once into one stream. Each StationPortDisplay
 * passes its port's stage lines, notices, questions and progress to the shared StationConsole. The
 * console serialises them under one mutex and starts every line with the port's name. On a
 * terminal, plain lines go above a block holding one progress row per port, and that block is
 * erased and redrawn in place. Elsewhere, progress becomes plain lines, written only when TenthDue
 * reports a new tenth.
 */
#include "cli/StationConsole.h"

#include "cli/StageLines.h"
#include "cli/Summary.h"
#include "core/platform/Terminal.h"

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

}  // namespace

StationConsole::StationConsole(std::FILE* out, std::vector<std::string> names)
    : out_(out),
      terminal_(IsTerminal(out)),
      names_(std::move(names)),
      progress_(names_.size()),
      lastTenth_(names_.size(), 0) {}

// Callers hold mutex_; PortLine, Progress and Print take it before calling here.
void StationConsole::Write(const std::string& line) {
    if (terminal_ && drawn_) {
        // Up over the progress block and clear it; it is drawn again under the new line.
        std::fprintf(out_, "\033[%zuA\r\033[J", names_.size());
        drawn_ = false;
    }
    std::fprintf(out_, "%s\n", line.c_str());
    if (terminal_) Redraw();
    std::fflush(out_);
}

void StationConsole::Redraw() {
    drawnAt_ = std::chrono::steady_clock::now();
    // When the block is already on screen, the cursor climbs back over its rows so each is
    // overwritten; \033[K clears a row's old tail when the new figure is shorter.
    if (drawn_) std::fprintf(out_, "\033[%zuA\r", names_.size());
    for (size_t i = 0; i < names_.size(); ++i) {
        std::fprintf(out_, "\033[K%s: %s\n", names_[i].c_str(),
                     progress_[i].empty() ? "-" : progress_[i].c_str());
    }
    drawn_ = true;
}

void StationConsole::PortLine(size_t port, const std::string& text) {
    std::lock_guard lock(mutex_);
    // A text of several lines (a page's result text) keeps the port's name on each line.
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        // With no further newline, the length npos takes the rest of the text; empty pieces are
        // dropped, so "a\n\nb" from COM3 prints "COM3: a" and "COM3: b".
        std::string piece = text.substr(start, end == std::string::npos ? end : end - start);
        if (!piece.empty()) Write(names_[port] + ": " + piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void StationConsole::Progress(size_t port, const std::string& what, int percent,
                              const std::string& figures) {
    std::lock_guard lock(mutex_);
    progress_[port] = what + " " + std::to_string(percent) + "%";
    if (!figures.empty()) progress_[port] += "  " + figures;
    if (terminal_) {
        // A bench of ports sends figures all the time: the block is drawn a few times a second,
        // and at each figure's start and end.
        const auto now = std::chrono::steady_clock::now();
        // For example, if the last draw was 100 ms ago, a 42 % figure is only stored and appears
        // at the next draw; 0 % and 100 % always draw.
        if (percent > 0 && percent < 100 && now - drawnAt_ < kRedrawEvery) return;
        Redraw();
        std::fflush(out_);
        return;
    }
    // Example: from lastTenth 0, 5 % prints nothing, 13 % prints and stores 1, and 17 % prints
    // nothing.
    if (!TenthDue(percent, lastTenth_[port])) return;
    Write(names_[port] + ": " + progress_[port]);
}

void StationConsole::ResetProgress(size_t port) {
    std::lock_guard lock(mutex_);
    // Set back to 0 so that the next figure's first tenth prints again.
    lastTenth_[port] = 0;
}

void StationConsole::Print(const std::string& line) {
    std::lock_guard lock(mutex_);
    Write(line);
}

StationPortDisplay::StationPortDisplay(StationConsole& console, size_t port, Answer answer)
    : console_(console), port_(port), answer_(answer) {}

void StationPortDisplay::OnReceiverAwaited(int, RunMode mode) {
    mode_ = mode;
}

void StationPortDisplay::OnStage(const StageEvent& event) {
    for (const std::string& line : StageLines(event, mode_))
        console_.PortLine(port_, line);
    // A new figure restarts the meter and shows 0 % with no figures until the first byte count
    // arrives.
    if (ProgressOf what{}; StartsProgress(event, what)) {
        meter_.Reset();
        console_.Progress(port_, ProgressName(what), 0, {});
        console_.ResetProgress(port_);
    }
}

void StationPortDisplay::OnProgress(const ProgressEvent& event) {
    meter_.Update(event.done, event.total);
    console_.Progress(port_, ProgressName(event.what), event.percent, meter_.Text());
}

void StationPortDisplay::OnNotice(const Notice& message) {
    console_.PortLine(port_, message.text);
    if (!message.details.empty()) console_.PortLine(port_, "  " + message.details);
}

bool StationPortDisplay::Ask(const Question& question) {
    console_.PortLine(port_, question.text);
    switch (answer_) {
        case Answer::Yes: console_.PortLine(port_, "yes (--yes)"); return true;
        case Answer::No: console_.PortLine(port_, "no (--no)"); return false;
        case Answer::Unset: break;
    }
    // No port may hold up the others waiting at the terminal.
    console_.PortLine(port_, "no (a station is answered with --yes or --no)");
    return false;
}
