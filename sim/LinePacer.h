#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

// When the bytes of one reply reach the far end of a paced line. A UART sends a reply back to
// back on its own clock, started once when the line is free: byte i has arrived when its last
// bit is on the line, at start + (i + 1) byte times. A pacing thread that wakes late sends
// what is due by then at once; that never moves the bytes after them.
class LinePacer {
  public:
    using Clock = std::chrono::steady_clock;

    // `byteTime` must be more than 0: an unpaced line needs no pacer.
    LinePacer(Clock::time_point start, Clock::duration byteTime, size_t length)
        : start_(start), byteTime_(byteTime), length_(length) {}

    // How many bytes have arrived by `now`: none before the line is free, never more than the
    // reply holds.
    size_t DueBy(Clock::time_point now) const {
        if (now <= start_) return 0;
        return std::min(static_cast<size_t>((now - start_) / byteTime_), length_);
    }

    // When the first `count` bytes have arrived.
    Clock::time_point ArrivedAt(size_t count) const {
        return start_ + byteTime_ * static_cast<long>(count);
    }

    // When the line is free again.
    Clock::time_point End() const { return ArrivedAt(length_); }

  private:
    Clock::time_point start_;
    Clock::duration byteTime_;
    size_t length_;
};
