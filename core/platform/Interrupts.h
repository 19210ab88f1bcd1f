#pragma once

#include <functional>
#include <memory>

// Ctrl-C and the system's requests to end the program (a termination, a hang-up, the console
// window closing, a log-out) arrive here, on a thread of their own, and are handed to
// `received`; the program then ends in its own time, the receiver told and the port closed.
class InterruptWatcher {
  public:
    explicit InterruptWatcher(std::function<void()> received);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};
