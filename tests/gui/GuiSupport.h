#pragma once

// What the window tests share: the port folder of this process (made by the tests' main) and
// a wait that keeps the window's events flowing.
#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <functional>

inline std::filesystem::path PortDir() {
    return std::filesystem::path(qgetenv("XDG_CONFIG_HOME").toStdString()) / "keyupgrade" / "ports";
}

// Serves the window's events until `condition` holds; false when it did not within `limit`.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
