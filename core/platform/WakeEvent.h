#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>

// A wake-up that one thread gives and another thread's wait notices at once (the operator's
// cancel, Ctrl-C, a port closing). Once given it stays given until cleared.
class WakeEvent {
  public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool Valid() const { return native_ != -1; }
    void Signal();
    void Clear();
    // What this system's waits wait on: a descriptor or a handle.
    std::intptr_t Native() const { return native_; }

  private:
    std::intptr_t native_ = -1;
};

// Waits up to `duration` for one of `events`, using no CPU meanwhile; true when one was given.
bool WaitForWake(std::initializer_list<const WakeEvent*> events, std::chrono::nanoseconds duration);
