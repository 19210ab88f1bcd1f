#include "core/platform/Interrupts.h"

#include <windows.h>

#include <mutex>

namespace {

// The console calls its handlers on a thread of its own; one watcher at a time listens.
std::mutex watcherMutex;
std::function<void()>* listener = nullptr;
HANDLE finished = nullptr;

// The console closing, a log-out or a shutdown ends the process as soon as the handler
// returns, and at the latest after about 5 s: the program gets most of that to tell the
// receiver and close the port.
constexpr DWORD kEndingGraceMs = 4500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    HANDLE ended = nullptr;
    {
        std::lock_guard lock(watcherMutex);
        if (listener == nullptr) return FALSE;
        (*listener)();
        ended = finished;
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        WaitForSingleObject(ended, kEndingGraceMs);
    }
    return TRUE;
}

}  // namespace

struct InterruptWatcher::Watch {
    std::function<void()> received;
    HANDLE finished = nullptr;
};

InterruptWatcher::InterruptWatcher(std::function<void()> received)
    : watch_(std::make_unique<Watch>()) {
    watch_->received = std::move(received);
    watch_->finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        std::lock_guard lock(watcherMutex);
        listener = &watch_->received;
        finished = watch_->finished;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    {
        std::lock_guard lock(watcherMutex);
        listener = nullptr;
        finished = nullptr;
    }
    // A handler waiting for the program to finish may let the process end now.
    if (watch_->finished != nullptr) {
        SetEvent(watch_->finished);
        // Closing it is left to the process's end: a handler may still be waiting on it.
    }
}
