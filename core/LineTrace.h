#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

// One line of a trace of the serial line: milliseconds since the trace began, the direction,
// the bytes in hex and as text.
std::string FormatTraceLine(double milliseconds, bool fromHost, const uint8_t* bytes,
                            size_t length);

// Everything the tool sends and receives, written to a file as a readable hex dump: what an
// operator attaches when asking for help.
class LineTrace {
  public:
    explicit LineTrace(const std::string& path);
    ~LineTrace();
    LineTrace(const LineTrace&) = delete;
    LineTrace& operator=(const LineTrace&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    void Sent(const uint8_t* bytes, size_t length) { Record(true, bytes, length); }
    void Received(const uint8_t* bytes, size_t length) { Record(false, bytes, length); }

  private:
    void Record(bool fromHost, const uint8_t* bytes, size_t length);

    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};
