#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// What an operator plans with while data, a burn or a dump goes on: bytes done of the total,
// the rate, and the time left. Fed with each progress figure as it comes; the rate is taken
// over the last few seconds, so that a slow start or a stall shows within seconds.
class ProgressMeter {
  public:
    using Clock = std::chrono::steady_clock;

    // A new figure begins (a transfer, a burn, a dump).
    void Reset();
    void Update(uint64_t done, uint64_t total, Clock::time_point now = Clock::now());

    uint64_t Done() const { return done_; }
    uint64_t Total() const { return total_; }
    // Bytes a second; none until a second's worth of figures has come.
    std::optional<double> Rate() const;
    std::optional<std::chrono::seconds> TimeLeft() const;
    // "1.25 MiB of 2.00 MiB, 11.3 KiB/s, 1 min 52 s left"; the rate and the time left once
    // they are known.
    std::string Text() const;

  private:
    struct Sample {
        Clock::time_point at;
        uint64_t done;
    };
    std::deque<Sample> samples_;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
};

// "512 bytes", "12.0 KiB", "2.00 MiB".
std::string ByteSize(uint64_t bytes);
// "45 s", "1 min 05 s", "1 h 02 min".
std::string Duration(std::chrono::seconds time);
