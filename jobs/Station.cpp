#include "jobs/Station.h"

#include "core/RunState.h"

Station::Station(const OperatorChoice& choice, const std::vector<std::string>& names,
                 const std::vector<IDisplay*>& displays, CycleSettings settings, Hooks hooks,
                 std::chrono::nanoseconds nominalPoll)
    : hooks_(std::move(hooks)) {
    for (size_t i = 0; i < names.size(); ++i) {
        auto port = std::make_unique<Port>();
        port->name = names[i];
        port->run = std::make_unique<RunState>(*displays[i], nominalPoll);
        CopyChoice(choice, *port->run);
        port->run->page1.portName = names[i];
        ReceiverCycle::Hooks cycleHooks;
        Port* self = port.get();
        cycleHooks.receiverEnded = [this, i, self](const ReceiverReport& report) {
            {
                std::lock_guard lock(mutex_);
                if (report.result == ReceiverResult::Loaded) ++self->tally.loaded;
                if (report.result == ReceiverResult::Failed) ++self->tally.failed;
                self->tally.bytesSent += report.bytesSent;
                self->tally.seconds += report.seconds;
            }
            if (hooks_.receiverEnded) hooks_.receiverEnded(static_cast<int>(i), report);
        };
        cycleHooks.ended = [this, i, self](CycleEnd end) {
            {
                std::lock_guard lock(mutex_);
                self->tally.ended = true;
                self->tally.end = end;
            }
            if (hooks_.portEnded) hooks_.portEnded(static_cast<int>(i), end);
        };
        port->cycle = std::make_unique<ReceiverCycle>(*port->run, settings, cycleHooks);
        ports_.push_back(std::move(port));
    }
}

Station::~Station() {
    RequestStop(StopKind::Now);
    Join();
    for (auto& port : ports_)
        port->run->port.Close();
}

void Station::SetRecordSink(RecordSink* sink) {
    for (auto& port : ports_)
        port->cycle->SetRecordSink(sink);
}

void Station::Start() {
    for (auto& port : ports_)
        port->cycle->Start();
}

StopAnswer Station::RequestStop(StopKind kind) {
    StopAnswer answer = StopAnswer::Stopped;
    for (auto& port : ports_) {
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
