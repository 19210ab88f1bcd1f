#include "cli/StationCommand.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "core/RunState.h"
#include "core/platform/Interrupts.h"
#include "jobs/Station.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitInterrupted = 130;

// What the station's main loop waits for: a port's end, or a signal.
class Events {
  public:
    enum Kind { PortEnded, Interrupted };
    void Post(Kind kind) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(kind);
        }
        posted_.notify_all();
    }
    Kind Wait() {
        std::unique_lock lock(mutex_);
        posted_.wait(lock, [this] { return !queue_.empty(); });
        Kind kind = queue_.front();
        queue_.pop_front();
        return kind;
    }

  private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Kind> queue_;
};

std::string Reason(const Failure& failure) {
    std::string reason(StageName(failure.stage));
    if (!failure.text.empty()) reason += (reason.empty() ? "" : ": ") + failure.text;
    return reason;
}

}  // namespace

int RunStation(const OperatorChoice& choice, const StationOptions& options) {
    Events events;
    // Before any port's thread starts, so that no other thread sees a signal.
    InterruptWatcher watcher([&events] { events.Post(Events::Interrupted); });
    StationConsole console(stderr, options.ports);
    std::vector<std::unique_ptr<StationPortDisplay>> displays;
    std::vector<IDisplay*> shown;
    for (size_t i = 0; i < options.ports.size(); ++i) {
        displays.push_back(std::make_unique<StationPortDisplay>(console, i, options.answer));
        shown.push_back(displays.back().get());
    }
    CycleSettings settings;
    settings.receivers = options.receivers;
    settings.keepGoing = options.keepGoing;

    Station::Hooks hooks;
    hooks.receiverEnded = [&](int port, const ReceiverReport& report) {
        std::string line = "Receiver " + std::to_string(report.number) + ": ";
        switch (report.result) {
            case ReceiverResult::Loaded:
                line += "loaded and burned";
                if (!report.rebootWarning.empty()) line += " (" + report.rebootWarning + ")";
                break;
            case ReceiverResult::Dumped: line += "flash dumped"; break;
            case ReceiverResult::Failed: line += "failed (" + Reason(report.failure) + ")"; break;
            case ReceiverResult::Cancelled: line += "interrupted"; break;
        }
        char figures[96];
        std::snprintf(figures, sizeof figures, ", %llu bytes sent in %.1f s",
                      static_cast<unsigned long long>(report.bytesSent), report.seconds);
        console.PortLine(static_cast<size_t>(port), line + figures);
        if (!report.recordWarning.empty())
            console.PortLine(static_cast<size_t>(port), "Warning: " + report.recordWarning);
    };
    hooks.portEnded = [&events](int, CycleEnd) { events.Post(Events::PortEnded); };

    Station station(choice, options.ports, shown, settings, hooks);
    station.SetRecordSink(options.records);
    station.Start();
    size_t ended = 0;
    bool deferred = false;
    while (ended < station.Size()) {
        if (events.Wait() == Events::PortEnded) {
            ++ended;
            continue;
        }
        // Ctrl-C: every port in a transfer tells its receiver, a port that burns finishes the
        // burn and reboots its receiver first; a second Ctrl-C leaves such a burn running.
        if (station.RequestStop(deferred ? StopKind::Now : StopKind::Interrupt) ==
            StopAnswer::Deferred) {
            deferred = true;
            console.Print(
                "Receivers are burning their flash and cannot be stopped: their burns are "
                "completing, then they are rebooted. Press Ctrl-C again to leave them running.");
        }
    }
    station.Join();

    int status = kExitOk;
    for (size_t i = 0; i < station.Size(); ++i) {
        PortTally tally = station.Tally(i);
        char line[256];
        std::snprintf(line, sizeof line, "%s: loaded %d, failed %d, %llu bytes sent in %.1f s",
                      station.Name(i).c_str(), tally.loaded, tally.failed,
                      static_cast<unsigned long long>(tally.bytesSent), tally.seconds);
        console.Print(line);
        if (tally.failed > 0 || tally.end == CycleEnd::Failed) {
            if (status == kExitOk) status = kExitFailed;
        }
        if (tally.end == CycleEnd::Interrupted || tally.end == CycleEnd::Cancelled ||
            tally.end == CycleEnd::BurnAbandoned) {
            status = kExitInterrupted;
        }
        if (tally.end == CycleEnd::BurnAbandoned) {
            console.PortLine(i, "the receiver's burn was left running and it was not rebooted.");
        }
    }
    if (status == kExitInterrupted) console.Print("Interrupted.");
    return status;
}
