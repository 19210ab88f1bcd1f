/*
 * Runs the station command across several ports. It makes one display per port over a shared
 * console and starts a Station driving every port. The main loop waits on an event queue until
 * each port has reported its end, handling Ctrl-C in between. After joining the station, it prints
 * each port's tally and the bench total, and returns the highest exit status of any port.
 */
#include "cli/StationCommand.h"

#include <algorithm>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "cli/Summary.h"
#include "core/RunState.h"
#include "core/platform/Interrupts.h"
#include "jobs/Station.h"

namespace {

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
        // Blocks until a kind is posted; kinds come out in the order they were posted.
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

}  // namespace

int RunStation(const OperatorChoice& choice, const StationOptions& options) {
    Events events;
    // Before any port's thread starts, so that no other thread sees a signal.
    InterruptWatcher watcher([&events] { events.Post(Events::Interrupted); });
    StationConsole console(stderr, options.ports);
    std::vector<std::unique_ptr<StationPortDisplay>> displays;
    std::vector<RunObserver*> shown;
    for (size_t i = 0; i < options.ports.size(); ++i) {
        displays.push_back(std::make_unique<StationPortDisplay>(console, i, options.answer));
        // `displays` is declared before `station`, so it is destroyed after the station and the
        // pointers in `shown` stay valid for the station's whole life.
        shown.push_back(displays.back().get());
    }
    CycleSettings settings;
    settings.receivers = options.receivers;
    settings.keepGoing = options.keepGoing;

    Station::Hooks hooks;
    // Each receiver's line goes under its port, with a second line when its record could not be
    // written.
    hooks.receiverEnded = [&](int port, const ReceiverReport& report) {
        console.PortLine(static_cast<size_t>(port), ReceiverLine(report, false));
        if (!report.recordWarning.empty())
            console.PortLine(static_cast<size_t>(port), "Warning: " + report.recordWarning);
    };
    // The CycleEnd is ignored here; each port's end is read from its tally after the join.
    hooks.portEnded = [&events](int, CycleEnd) { events.Post(Events::PortEnded); };

    Station station(choice, options.ports, shown, settings, hooks);
    station.SetRecordSink(options.records);
    station.Start();
    size_t ended = 0;
    bool deferred = false;
    // The loop ends after as many PortEnded events as the station has ports.
    while (ended < station.Size()) {
        if (events.Wait() == Events::PortEnded) {
            ++ended;
            continue;
        }
        // Ctrl-C: every port in a transfer tells its receiver, a port that burns finishes the
        // burn and reboots its receiver first; a second Ctrl-C leaves such a burn running.
        if (PassOnInterrupt(station, deferred)) {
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
        // A port with any failed receiver counts as at least kExitFailed: with 2 failed and an end
        // whose status is 0, the port's status is kExitFailed.
        const int portStatus =
            tally.failed > 0 ? std::max(kExitFailed, ExitStatus(tally.end)) : ExitStatus(tally.end);
        status = std::max(status, portStatus);
        if (tally.end == CycleEnd::BurnAbandoned) {
            console.PortLine(i, "the receiver's burn was left running and it was not rebooted.");
        }
    }
    // The receivers of the whole bench, those that answered the knock.
    console.Print(TallyText(choice.source.mode, station.Total()) + ".");
    // Printed only when the highest status over all ports is kExitInterrupted.
    if (status == kExitInterrupted) console.Print("Interrupted.");
    return status;
}
