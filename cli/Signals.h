#pragma once

#include <signal.h>

#include <functional>
#include <thread>

// Ctrl-C and friends (SIGINT, SIGTERM, SIGHUP) arrive here, on a thread of their own, and are
// handed to `received`; no other thread of the process ever sees them.
class SignalWatcher {
  public:
    explicit SignalWatcher(std::function<void(int)> received);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    sigset_t signals_;
    std::thread thread_;
};
