/*
 * Wakes waiting threads on Windows with manual-reset events. Signal sets an event, Clear resets
 * it, and WaitForWake waits on several at once until any is set or the time runs out.
 */
#include "core/platform/WakeEvent.h"

#include <windows.h>

#include <vector>

namespace {

HANDLE HandleOf(const WakeEvent& event) {
    return reinterpret_cast<HANDLE>(event.Native());
}

}  // namespace

WakeEvent::WakeEvent() {
    // Manual reset: given, it stays given for every wait until cleared.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr) native_ = reinterpret_cast<std::intptr_t>(event);
}

WakeEvent::~WakeEvent() {
    if (Valid()) CloseHandle(HandleOf(*this));
}

void WakeEvent::Signal() {
    if (Valid()) SetEvent(HandleOf(*this));
}

void WakeEvent::Clear() {
    if (Valid()) ResetEvent(HandleOf(*this));
}

bool WaitForWake(std::initializer_list<const WakeEvent*> events,
                 std::chrono::nanoseconds duration) {
    std::vector<HANDLE> handles;
    for (const WakeEvent* event : events)
        handles.push_back(HandleOf(*event));
    auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        // Rounded up to whole milliseconds so the wait never ends before the deadline: 1.2 ms left
        // waits 2 ms.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                              FALSE, static_cast<DWORD>(left.count()));
        // A timeout goes back to check the clock, since the system timer can expire a little
        // before the deadline; once nothing is left, the next round returns false.
        if (result == WAIT_TIMEOUT) continue;
        return true;
    }
}
