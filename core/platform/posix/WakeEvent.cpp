/*
 * Wakes waiting threads on POSIX through an eventfd counter. Signal adds one, Clear reads the
 * counter back to zero, and WaitForWake polls several events' counters until one is readable or
 * the time runs out. The descriptor is non-blocking, so Clear on an unsignalled event returns at
 * once instead of waiting.
 */
#include "core/platform/WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

WakeEvent::WakeEvent() : native_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (Valid()) ::close(static_cast<int>(native_));
}

void WakeEvent::Signal() {
    if (Valid()) eventfd_write(static_cast<int>(native_), 1);
}

void WakeEvent::Clear() {
    eventfd_t stale = 0;
    if (Valid()) eventfd_read(static_cast<int>(native_), &stale);
}

bool WaitForWake(std::initializer_list<const WakeEvent*> events,
                 std::chrono::nanoseconds duration) {
    std::vector<pollfd> fds;
    for (const WakeEvent* event : events)
        fds.push_back({static_cast<int>(event->Native()), POLLIN, 0});
    auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        // The time left is worked out again on each round, so a retry after a signal never waits
        // past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // With 1.5 s left, this gives {1, 500000000}.
        timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                         static_cast<long>(left.count() % 1000000000)};
        int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (ready == 0) return false;
        // A signal is no wake-up: only the events end the wait early.
        if (ready < 0 && errno == EINTR) continue;
        return true;
    }
}
