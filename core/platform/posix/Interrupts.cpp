#include "core/platform/Interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

struct InterruptWatcher::Watch {
    sigset_t signals;
    std::thread thread;
};

InterruptWatcher::InterruptWatcher(std::function<void()> received)
    : watch_(std::make_unique<Watch>()) {
    sigset_t& signals = watch_->signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);  // our own, to end the watcher
    // Blocked before any other thread starts, so that every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    watch_->thread = std::thread([&signals, received = std::move(received)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0 || signal == SIGUSR1) return;
            received();
        }
    });
}

InterruptWatcher::~InterruptWatcher() {
    pthread_kill(watch_->thread.native_handle(), SIGUSR1);
    watch_->thread.join();
}
