/*
 * Writes each chunk sent or received on the serial line as one line of a trace file. The line
 * holds the milliseconds since the object was made, the direction, and the bytes in hex and as
 * printable text. It is flushed after every write.
 */
#include "core/LineTrace.h"

#include <cctype>

std::string FormatTraceLine(double milliseconds, bool fromHost, const uint8_t* bytes,
                            size_t length) {
    char head[40];
    // The time is right-aligned in twelve columns, so 1.5 ms prints as "       1.500 host>".
    std::snprintf(head, sizeof head, "%12.3f %s", milliseconds, fromHost ? "host>" : "<recv");
    std::string line = head;
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
        line += hex;
        // Bytes that do not print show as '.', so 0x0d 0x41 reads ".A" between the bars.
        text.push_back(std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.');
    }
    return line + "  |" + text + "|\n";
}

LineTrace::LineTrace(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}

LineTrace::~LineTrace() {
    if (file_ != nullptr) std::fclose(file_);
}

void LineTrace::Record(bool fromHost, const uint8_t* bytes, size_t length) {
    // A file that did not open turns every call into a no-op, and an empty chunk writes no line.
    if (file_ == nullptr || length == 0) return;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                    .count();
    std::string line = FormatTraceLine(ms, fromHost, bytes, length);
    // The line is built before the lock is taken, so only the write and flush are serialized
    // between threads.
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
}
