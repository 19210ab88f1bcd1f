/*
 * Builds the words the command line prints for a receiver and the exit status for a cycle's end,
 * plus the tenth test that thins progress lines.
 */
#include "cli/Summary.h"

#include <cstdio>

std::string Reason(const Failure& failure) {
    std::string reason(StageName(failure.stage));
    // The separator appears only when the stage has a name; with an empty name the text stands
    // alone.
    if (!failure.text.empty()) reason += (reason.empty() ? "" : ": ") + failure.text;
    return reason;
}

std::string ReceiverLine(const ReceiverReport& report, bool upload) {
    std::string result;
    switch (report.result) {
        case ReceiverResult::Loaded:
            // An unset or false verification both read as burned.
            result = report.verified.value_or(false) ? "loaded and verified" : "loaded and burned";
            if (!report.rebootWarning.empty()) result += " (" + report.rebootWarning + ")";
            break;
        case ReceiverResult::Dumped: result = "flash dumped"; break;
        case ReceiverResult::Failed: result = "failed (" + Reason(report.failure) + ")"; break;
        case ReceiverResult::Cancelled: result = "interrupted"; break;
    }
    char figures[128];
    // An upload counts the bytes received, a download the bytes sent.
    std::snprintf(figures, sizeof figures, ", %llu bytes %s in %.1f s",
                  static_cast<unsigned long long>(upload ? report.bytesReceived : report.bytesSent),
                  upload ? "received" : "sent", report.seconds);
    return "Receiver " + std::to_string(report.number) + ": " + result + figures;
}

int ExitStatus(CycleEnd end) {
    switch (end) {
        case CycleEnd::Served: return kExitOk;
        case CycleEnd::Failed: return kExitFailed;
        case CycleEnd::Cancelled:
        case CycleEnd::Interrupted:
        case CycleEnd::BurnAbandoned: return kExitInterrupted;
    }
    // Reached only for a value outside the listed ends.
    return kExitFailed;
}

bool TenthDue(int percent, int& lastTenth) {
    // Integer division: 37 % gives tenth 3, and 100 % gives tenth 10, which is due once.
    const int tenth = percent / 10;
    if (tenth == lastTenth || percent <= 0) return false;
    lastTenth = tenth;
    return true;
}
