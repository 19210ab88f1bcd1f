/*
 * Keeps a sliding window of timed progress samples, and derives a rate and time left from it. It
 * also formats byte counts and durations for the operator. Update appends a sample and trims old
 * ones; Rate, TimeLeft and Text only read the window and the latest figures. Reset clears
 * everything for the next transfer, burn or dump.
 */
#include "core/ProgressMeter.h"

#include <cstdio>

namespace {

// The rate is what the last seconds show; older figures would hide a stall.
constexpr auto kRateWindow = std::chrono::seconds(5);
// Below this span between the first and last samples, no rate is given. Two figures a few
// milliseconds apart would otherwise show a wild rate.
constexpr auto kLeastSpan = std::chrono::seconds(1);

}  // namespace

void ProgressMeter::Reset() {
    samples_.clear();
    done_ = 0;
    total_ = 0;
}

void ProgressMeter::Update(uint64_t done, uint64_t total, Clock::time_point now) {
    // A figure that went back (a resent block) starts the rate afresh.
    if (done < done_) samples_.clear();
    done_ = done;
    total_ = total;
    samples_.push_back(Sample{now, done});
    // The front is dropped only while the second sample is itself at least 5 s old. Two samples
    // always remain, and the window reaches back at least 5 s. With samples at 0, 3, 6 and 9 s,
    // the 0 s sample goes at 9 s, since 9 − 3 = 6, leaving a 6 s window.
    while (samples_.size() > 2 && now - samples_[1].at >= kRateWindow)
        samples_.pop_front();
}

std::optional<double> ProgressMeter::Rate() const {
    if (samples_.size() < 2) return std::nullopt;
    const auto span = samples_.back().at - samples_.front().at;
    if (span < kLeastSpan) return std::nullopt;
    const double seconds = std::chrono::duration<double>(span).count();
    // Bytes gained over the window divided by its length: 60000 bytes over 5 s gives 12000 bytes a
    // second. The clearing in Update keeps the back's count from falling below the front's.
    return static_cast<double>(samples_.back().done - samples_.front().done) / seconds;
}

std::optional<std::chrono::seconds> ProgressMeter::TimeLeft() const {
    const std::optional<double> rate = Rate();
    // There is no estimate without a rate, with a rate of zero, or with more done than the total.
    if (!rate || *rate <= 0 || total_ < done_) return std::nullopt;
    const double left = static_cast<double>(total_ - done_) / *rate;
    // Adding 0.999 rounds up, so 41.2 s left shows as 42 s.
    return std::chrono::seconds(static_cast<int64_t>(left + 0.999));
}

std::string ProgressMeter::Text() const {
    std::string text = ByteSize(done_);
    if (total_ > 0) text += " of " + ByteSize(total_);
    if (const std::optional<double> rate = Rate()) {
        text += ", " + ByteSize(static_cast<uint64_t>(*rate)) + "/s";
        // The time left is left out once the count reaches the total.
        if (const auto left = TimeLeft(); left && done_ < total_)
            text += ", " + Duration(*left) + " left";
    }
    return text;
}

std::string ByteSize(uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.2f MiB", static_cast<double>(bytes) / 1048576.0);
    }
    return text;
}

std::string Duration(std::chrono::seconds time) {
    // A negative duration shows as "0 s".
    const long long seconds = time.count() < 0 ? 0 : time.count();
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%lld s", seconds);
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", seconds / 60, seconds % 60);
    } else {
        // Past an hour the seconds are dropped: 3725 s gives "1 h 02 min".
        std::snprintf(text, sizeof text, "%lld h %02lld min", seconds / 3600, seconds / 60 % 60);
    }
    return text;
}
