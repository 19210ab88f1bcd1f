/*
 * Runs one receiver cycle per named port side by side and keeps a tally for each port. Every port
 * gets its own observer, run state and cycle; the observer sits between the cycle and the caller's
 * observer, counts each receiver's end under the station's mutex, then passes it to the hooks and
 * on. Stops, joins and record sinks go to every cycle in turn.
 */
#include "jobs/Station.h"

#include "core/RunState.h"

Station::Station(const OperatorChoice& choice, const std::vector<std::string>& names,
                 const std::vector<RunObserver*>& observers, CycleSettings settings, Hooks hooks,
                 std::chrono::nanoseconds nominalPoll)
    : hooks_(std::move(hooks)) {
    // Built in this order because the run state takes the port's observer and the cycle takes the
    // run state; `observers` needs at least as many entries as `names`.
    for (size_t i = 0; i < names.size(); ++i) {
        auto port = std::make_unique<Port>();
        port->name = names[i];
        port->observer = std::make_unique<PortObserver>(*this, i, *observers[i]);
        port->run = std::make_unique<RunState>(*port->observer, nominalPoll);
        // Assigns only the run's OperatorChoice part, leaving the rest of the new run state as
        // built.
        static_cast<OperatorChoice&>(*port->run) = choice;
        port->run->source.portName = names[i];
        port->cycle = std::make_unique<ReceiverCycle>(*port->run, settings);
        ports_.push_back(std::move(port));
    }
}

void Station::PortObserver::OnReceiverEnded(const ReceiverReport& report) {
    {
        std::lock_guard lock(station_.mutex_);
        PortTally& tally = station_.ports_[index_]->tally;
        // An unanswered receiver adds to neither count, yet its bytes and seconds are still
        // summed; a cancelled one counts as neither loaded nor failed.
        const bool served =
            report.result == ReceiverResult::Loaded || report.result == ReceiverResult::Dumped;
        if (report.answered && served) ++tally.loaded;
        if (report.answered && report.result == ReceiverResult::Failed) ++tally.failed;
        tally.bytesSent += report.bytesSent;
        tally.seconds += report.seconds;
    }
    // The lock is released first, so a hook may call Tally or Total without deadlocking.
    if (station_.hooks_.receiverEnded)
        station_.hooks_.receiverEnded(static_cast<int>(index_), report);
    ForwardingObserver::OnReceiverEnded(report);
}

void Station::PortObserver::OnCycleEnded(CycleEnd end) {
    {
        std::lock_guard lock(station_.mutex_);
        PortTally& tally = station_.ports_[index_]->tally;
        tally.ended = true;
        tally.end = end;
    }
    if (station_.hooks_.portEnded) station_.hooks_.portEnded(static_cast<int>(index_), end);
    ForwardingObserver::OnCycleEnded(end);
}

Station::~Station() {
    RequestStop(StopKind::Now);
    Join();
    // Ports are closed only after every cycle's thread has been joined.
    for (auto& port : ports_)
        port->run->port.Close();
}

void Station::SetRecordSink(RecordSink* sink) {
    for (auto& port : ports_)
        port->cycle->SetRecordSink(sink);
}

void Station::Start() {
    started_ = true;
    for (auto& port : ports_)
        port->cycle->Start();
}

bool Station::Restart(size_t index) {
    Port& port = *ports_[index];
    if (!started_ || port.cycle->Running()) return false;
    // The cycle's last act was telling its end: its thread is over, or about to be.
    port.cycle->Join();
    {
        std::lock_guard lock(mutex_);
        port.tally.ended = false;
        port.tally.end = CycleEnd::Served;
    }
    port.cycle->Start();
    return true;
}

StopAnswer Station::RequestStop(StopKind kind) {
    StopAnswer answer = StopAnswer::Stopped;
    for (auto& port : ports_) {
        // A Deferred from any port wins; otherwise the answer is Stopped, and a port's Refused is
        // not passed on.
        if (port->cycle->RequestStop(kind) == StopAnswer::Deferred) answer = StopAnswer::Deferred;
    }
    return answer;
}

void Station::Join() {
    for (auto& port : ports_)
        port->cycle->Join();
}

bool Station::Running() const {
    for (const auto& port : ports_) {
        if (port->cycle->Running()) return true;
    }
    return false;
}

PortTally Station::Tally(size_t port) const {
    std::lock_guard lock(mutex_);
    return ports_[port]->tally;
}

PortTally Station::Total() const {
    std::lock_guard lock(mutex_);
    PortTally total;
    // ANDed with every port's flag, so it stays true only when all have ended, or when there are
    // no ports. Tallies of 3 loaded, 1 failed and 2 loaded, 0 failed give 5 and 1.
    total.ended = true;
    for (const auto& port : ports_) {
        total.loaded += port->tally.loaded;
        total.failed += port->tally.failed;
        total.bytesSent += port->tally.bytesSent;
        total.seconds += port->tally.seconds;
        total.ended = total.ended && port->tally.ended;
    }
    return total;
}

std::string TallyText(RunMode mode, const PortTally& tally) {
    return (mode == RunMode::Upload ? "Dumped " : "Loaded ") + std::to_string(tally.loaded) +
           ", failed " + std::to_string(tally.failed);
}
