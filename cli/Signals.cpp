#include "cli/Signals.h"

#include <pthread.h>

SignalWatcher::SignalWatcher(std::function<void(int)> received) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGHUP);
    sigaddset(&signals_, SIGUSR1);  // our own, to end the watcher
    // Blocked before any other thread starts, so that every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this, received = std::move(received)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals_, &signal) != 0 || signal == SIGUSR1) return;
            received(signal);
        }
    });
}

SignalWatcher::~SignalWatcher() {
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
}
