#pragma once

#include <atomic>

class Console;

// Counts what the comtest exchange saw, for tests and the program's log.
struct ComtestStats {
    std::atomic<int> handshakes{0};
    std::atomic<int> garbled{0};
};

// "comtest", then the second text, both echoed byte by byte.
void AddComtestExchange(Console& console, ComtestStats& stats);
