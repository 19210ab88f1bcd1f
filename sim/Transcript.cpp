/*
 * Keeps everything that crossed the line as timed entries, with each time measured from when the
 * Transcript was built. Record runs under the mutex: it appends bytes to the last entry while the
 * direction stays the same, and starts a new entry when it changes. When a file was opened, each
 * call also writes one trace line to it. Bytes and Entries return copies taken under that same
 * mutex, so another thread can read while the line is busy.
 */
#include "sim/Transcript.h"

#include "core/LineTrace.h"

Transcript::Transcript(const std::string& path) {
    // An empty path, or an fopen that fails, leaves file_ null, so entries are kept in memory
    // only.
    if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
}

Transcript::~Transcript() {
    if (file_ != nullptr) std::fclose(file_);
}

void Transcript::Record(Direction direction, const uint8_t* bytes, size_t length) {
    // A zero-length call returns before anything else, so it neither creates an empty entry nor
    // touches the trace file.
    if (length == 0) return;
    std::lock_guard lock(mutex_);
    // The time is taken under the lock, so entries appended later never carry an earlier time.
    auto at = std::chrono::steady_clock::now() - start_;
    // Bytes that follow in the same direction join the entry before them.
    if (!entries_.empty() && entries_.back().direction == direction) {
        entries_.back().bytes.insert(entries_.back().bytes.end(), bytes, bytes + length);
        entries_.back().lastAt = at;
    } else {
        entries_.push_back(Entry{at, at, direction, std::vector<uint8_t>(bytes, bytes + length)});
    }
    // The file gets one line per call, not one per merged entry.
    if (file_ == nullptr) return;
    double ms = std::chrono::duration<double, std::milli>(at).count();
    std::fputs(FormatTraceLine(ms, direction == Direction::FromHost, bytes, length).c_str(), file_);
    std::fflush(file_);
}

std::vector<uint8_t> Transcript::Bytes(Direction direction) const {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> bytes;
    for (const Entry& entry : entries_) {
        if (entry.direction == direction) {
            bytes.insert(bytes.end(), entry.bytes.begin(), entry.bytes.end());
        }
    }
    return bytes;
}

std::vector<Transcript::Entry> Transcript::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}
