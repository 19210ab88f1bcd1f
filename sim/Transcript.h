#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Everything that crossed the line, in order, as the receiver saw it.
class Transcript {
  public:
    enum class Direction { FromHost, ToHost };
    struct Entry {
        std::chrono::steady_clock::duration at;      // the first of these bytes
        std::chrono::steady_clock::duration lastAt;  // the last of them
        Direction direction;
        std::vector<uint8_t> bytes;
    };

    explicit Transcript(const std::string& path);
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    void Record(Direction direction, const uint8_t* bytes, size_t length);
    std::vector<uint8_t> Bytes(Direction direction) const;
    std::vector<Entry> Entries() const;

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::FILE* file_ = nullptr;
};
