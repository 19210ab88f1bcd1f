#pragma once

#include <string>

#include "core/RunObserver.h"
#include "jobs/ReceiverCycle.h"

// What the command line and the station console share: exit statuses, the line that sums up a
// receiver, the second Ctrl-C, the 10 % rule of a progress line written to a file.

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// Why a receiver failed, as its summary line says it: "download: The receiver refused ...".
std::string Reason(const Failure& failure);

// "Receiver 2: loaded and burned, 123456 bytes sent in 12.3 s" (received, for a dump); "loaded
// and verified" when its flash was read back and held what was loaded.
std::string ReceiverLine(const ReceiverReport& report, bool upload);

// The exit status a cycle's end stands for: served, failed, or interrupted (a cancel or a
// stop during a burn included).
int ExitStatus(CycleEnd end);

// Ctrl-C, passed on to a cycle or a station: the first asks for an orderly stop (a burn
// completes, then the receiver is rebooted), the next ends at once. True when the stop was
// deferred for a burn, which `deferred` remembers.
template <typename Stoppable>
bool PassOnInterrupt(Stoppable& stoppable, bool& deferred) {
    const bool now = deferred;
    const bool burning =
        stoppable.RequestStop(now ? StopKind::Now : StopKind::Interrupt) == StopAnswer::Deferred;
    if (burning) deferred = true;
    return burning && !now;
}

// Whether a progress figure written line by line (not to a terminal) is due: at each new tenth.
bool TenthDue(int percent, int& lastTenth);
