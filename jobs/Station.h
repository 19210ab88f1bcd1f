#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/SerialPort.h"
#include "jobs/ReceiverCycle.h"

struct OperatorChoice;
struct RunState;

// What a station's port has done so far. Only a receiver that answered the knock counts: a
// port that would not open served none.
struct PortTally {
    int loaded = 0;  // loaded, or dumped
    int failed = 0;
    uint64_t bytesSent = 0;
    double seconds = 0;
    bool ended = false;
    CycleEnd end = CycleEnd::Served;
};

// Several ports loading receivers at once, one receiver cycle per port, each on its own
// thread with its own run (port, receiver information, plan, progress). They share nothing but
// the image the operator accepted once; every port checks before each run that the file is
// still that image. A failure on one port never stops or slows the others.
class Station {
  public:
    struct Hooks {
        // Called on a port's cycle thread when one of its receivers is done.
        std::function<void(int port, const ReceiverReport&)> receiverEnded;
        // Called on a port's cycle thread as its last act.
        std::function<void(int port, CycleEnd)> portEnded;
    };

    // `choice` is the accepted image with its upgrade type; port i is named `names[i]` (as the
    // operator gave it) and tells `observers[i]` what it does.
    Station(const OperatorChoice& choice, const std::vector<std::string>& names,
            const std::vector<RunObserver*>& observers, CycleSettings settings, Hooks hooks,
            std::chrono::nanoseconds nominalPoll = kNominalPoll);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Where every port's receivers leave their records, from the next Start on; null: none.
    void SetRecordSink(RecordSink* sink);
    void Start();
    // Starts port `port` again after its cycle ended, while the others go on; its tally goes on
    // from where it was. False, and nothing done, while the port still runs.
    bool Restart(size_t port);
    // Passes the stop to every port: Deferred when a port lets its receiver finish a burn.
    StopAnswer RequestStop(StopKind kind);
    void Join();
    bool Running() const;

    size_t Size() const { return ports_.size(); }
    const std::string& Name(size_t port) const { return ports_[port]->name; }
    RunState& Run(size_t port) { return *ports_[port]->run; }
    PortTally Tally(size_t port) const;
    // Every port's tally added up (`ended` when every port has ended).
    PortTally Total() const;

  private:
    struct Port;
    // Keeps a port's tally and passes its receivers' ends to the hooks, then on.
    class PortObserver : public ForwardingObserver {
      public:
        PortObserver(Station& station, size_t index, RunObserver& next)
            : ForwardingObserver(next), station_(station), index_(index) {}
        void OnReceiverEnded(const ReceiverReport& report) override;
        void OnCycleEnded(CycleEnd end) override;

      private:
        Station& station_;
        const size_t index_;
    };

    struct Port {
        std::string name;
        std::unique_ptr<PortObserver> observer;
        std::unique_ptr<RunState> run;
        std::unique_ptr<ReceiverCycle> cycle;
        PortTally tally;
    };

    std::vector<std::unique_ptr<Port>> ports_;
    bool started_ = false;
    Hooks hooks_;
    mutable std::mutex mutex_;
};

// "Loaded 3, failed 1" for a download, "Dumped 3, failed 0" for a dump.
std::string TallyText(RunMode mode, const PortTally& tally);
