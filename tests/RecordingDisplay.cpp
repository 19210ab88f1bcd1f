#include "tests/RecordingDisplay.h"

#include <algorithm>
#include <utility>

// Callers must already hold mutex_, because Note changes log_ without locking. Waking waiters here
// lets each logged call end a WaitForLog or WaitForPage early.
void RecordingDisplay::Note(std::string line) {
    log_.push_back(std::move(line));
    changed_.notify_all();
}

bool RecordingDisplay::WaitForLog(std::string_view part, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate searches the whole log on every wake, so a line logged before the wait began
    // counts at once.
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    });
}

namespace {

// The lines the wizard adds beside its pages' own controls (who is awaited, the figures, the
// reason, the pause, the tally) have ids from here on; the log keeps to the pages' own.
constexpr int kFirstAddedId = 2000;

}  // namespace

void RecordingDisplay::ShowControl(int controlId, bool visible) {
    std::lock_guard lock(mutex_);
    visible_[controlId] = visible;
    // Controls with ids from kFirstAddedId up are stored so Visible can read them but are kept out
    // of the log. Waiters are still woken.
    if (controlId >= kFirstAddedId) return changed_.notify_all();
    Note((visible ? "show " : "hide ") + std::to_string(controlId));
}

void RecordingDisplay::SetControlText(int controlId, std::string_view text) {
    std::lock_guard lock(mutex_);
    texts_[controlId] = std::string(text);
    // This uses the same split as ShowControl: the text of an added control is stored for Text but
    // not logged.
    if (controlId >= kFirstAddedId) return changed_.notify_all();
    Note("text " + std::to_string(controlId) + " " + std::string(text));
}

void RecordingDisplay::EnableButton(int buttonId, bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_[buttonId] = enabled;
    Note((enabled ? "enable " : "disable ") + std::to_string(buttonId));
}

void RecordingDisplay::SetProgressPosition(int barId, int position) {
    std::lock_guard lock(mutex_);
    positions_[barId] = position;
    Note("position " + std::to_string(barId) + " " + std::to_string(position));
}

void RecordingDisplay::SetProgressRange(int barId, int lowest, int highest) {
    std::lock_guard lock(mutex_);
    ranges_[barId] = {lowest, highest};
    Note("range " + std::to_string(barId) + " " + std::to_string(lowest) + " " +
         std::to_string(highest));
}

void RecordingDisplay::OnNotice(const Notice& message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    Note("message " + message.caption + ": " + message.text);
}

bool RecordingDisplay::Ask(const Question& question) {
    std::lock_guard lock(mutex_);
    // The question is logged, and the answer comes from answerYes, which the test sets beforehand.
    // Left at false, every question is answered no.
    Note("ask " + question.caption + ": " + question.text);
    return answerYes;
}

void RecordingDisplay::OnReceiverEnded(const ReceiverReport& report) {
    // The base call runs before the lock is taken. mutex_ is not recursive, so if the base reaches
    // any of this class's setters while the lock is held, those setters would block on it.
    WizardView::OnReceiverEnded(report);  // the tally
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
}

void RecordingDisplay::OnCycleEnded(CycleEnd end) {
    {
        std::lock_guard lock(mutex_);
        // A later end overwrites one that WaitForEnd has not yet taken. Waiters are woken only
        // after the lock is released.
        end_ = end;
    }
    changed_.notify_all();
}

std::vector<ReceiverReport> RecordingDisplay::Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

void RecordingDisplay::ClearReports() {
    std::lock_guard lock(mutex_);
    reports_.clear();
    // An end not yet taken is also forgotten, so a WaitForEnd that follows waits for a new cycle.
    end_.reset();
}

std::optional<CycleEnd> RecordingDisplay::WaitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return end_.has_value(); });
    // std::exchange hands out the end and empties end_, so each end is returned once. On timeout,
    // end_ is still empty and nullopt is returned.
    return std::exchange(end_, std::nullopt);
}

void RecordingDisplay::SetActivePage(int index) {
    {
        std::lock_guard lock(mutex_);
        // Every page is kept in order, repeats included, so Pages shows the whole sequence of
        // pages.
        pages_.push_back(index);
        Note("page " + std::to_string(index));
    }
    changed_.notify_all();
}

bool RecordingDisplay::WaitForPage(int index, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // This is true if the page came up at any time since construction, not only if it is the
        // page showing now.
        return std::find(pages_.begin(), pages_.end(), index) != pages_.end();
    });
}

bool RecordingDisplay::Visible(int controlId) const {
    std::lock_guard lock(mutex_);
    auto it = visible_.find(controlId);
    // A control never set counts as hidden.
    return it != visible_.end() && it->second;
}

std::string RecordingDisplay::Text(int controlId) const {
    std::lock_guard lock(mutex_);
    auto it = texts_.find(controlId);
    return it == texts_.end() ? std::string() : it->second;
}

bool RecordingDisplay::Enabled(int buttonId) const {
    std::lock_guard lock(mutex_);
    auto it = enabled_.find(buttonId);
    return it != enabled_.end() && it->second;
}

int RecordingDisplay::Position(int barId) const {
    std::lock_guard lock(mutex_);
    auto it = positions_.find(barId);
    // A bar never set answers -1, which tells it apart from a real position of 0.
    return it == positions_.end() ? -1 : it->second;
}

std::pair<int, int> RecordingDisplay::Range(int barId) const {
    std::lock_guard lock(mutex_);
    auto it = ranges_.find(barId);
    // A bar whose range was never set answers {-1, -1}.
    return it == ranges_.end() ? std::pair{-1, -1} : it->second;
}

std::vector<Notice> RecordingDisplay::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<int> RecordingDisplay::Pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
}

std::vector<std::string> RecordingDisplay::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}
