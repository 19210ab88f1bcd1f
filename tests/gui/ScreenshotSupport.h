#pragma once

// What the screenshot programs share: a demonstration release and a wait that lets the window
// paint what it has before the picture is taken.
#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"

inline bool WaitFor(const std::function<bool()>& condition, int seconds = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
    return true;
}

// A boot block and two code blocks; `seed` makes another release of the same layout.
inline std::vector<ImageChunk> Release(uint32_t seed, size_t mainSize) {
    auto chunk = [seed](uint32_t id, const char* name, size_t size) {
        ImageChunk c;
        c.id = id;
        c.name = name;
        c.version = "DEMO-1.0";
        c.data = PatternData(size, id + seed);
        return c;
    };
    ImageChunk boot = chunk(0x424F4F54, "boot", 4000);
    boot.nextOffset = 0x10000;
    return {boot, chunk(MakeBlockId(0x21, 1), "main", mainSize),
            chunk(MakeBlockId(0x22, 2), "data", 9000)};
}
