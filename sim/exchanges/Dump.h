#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class Console;
struct SimOptions;

// What the dump exchange saw, for tests and the program's log.
struct DumpStats {
    struct Reply {
        char code;  // 'O' or 'E'; '?' for a reply whose checksum was wrong
        uint32_t block;
    };
    std::atomic<int> dumps{0};
    std::atomic<int> packetsSent{0};

    std::vector<Reply> Replies() const {
        std::lock_guard lock(mutex);
        return replies;
    }
    void Add(Reply reply) {
        std::lock_guard lock(mutex);
        replies.push_back(reply);
    }

    mutable std::mutex mutex;
    std::vector<Reply> replies;
};

// "dump" and "\r": the flash size, then one packet per "H", each answered by a 9-byte reply.
// A refused block (or one whose reply is garbled) is sent again at the next request.
void AddDumpExchange(Console& console, DumpStats& stats);
