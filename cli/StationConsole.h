#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/ProgressMeter.h"
#include "core/RunObserver.h"

// The one output of a station on the command line. Every line a port prints starts with its
// name ("COM3: Collect STB information"). Progress is bytes done of the total, the rate and the
// time left: on a terminal one line per port at the bottom, redrawn in place; elsewhere a line
// per 10 % per port.
class StationConsole {
  public:
    StationConsole(std::FILE* out, std::vector<std::string> names);

    void PortLine(size_t port, const std::string& text);
    // `figures`: the meter's words ("1.25 MiB of 2.00 MiB, 11.3 KiB/s, 1 min 52 s left"), or
    // empty before the first figure.
    void Progress(size_t port, const std::string& what, int percent, const std::string& figures);
    void ResetProgress(size_t port);
    // A line of the station's own (the summary, a hint).
    void Print(const std::string& line);

  private:
    void Write(const std::string& line);
    void Redraw();

    std::FILE* out_;
    const bool terminal_;
    const std::vector<std::string> names_;
    std::mutex mutex_;
    std::vector<std::string> progress_;
    std::vector<int> lastTenth_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point drawnAt_;  // when the progress block was drawn
};

// One port's display in a station: what its stages show becomes lines of the console; the
// block-list question is answered for the whole station at once, so that no port waits for
// the operator while the others load.
class StationPortDisplay : public RunObserver {
  public:
    enum class Answer { Yes, No, Unset };

    StationPortDisplay(StationConsole& console, size_t port, Answer answer);

    void OnReceiverAwaited(int number, RunMode mode) override;
    void OnStage(const StageEvent& event) override;
    void OnProgress(const ProgressEvent& event) override;
    void OnNotice(const Notice& message) override;
    bool Ask(const Question& question) override;

  private:
    StationConsole& console_;
    const size_t port_;
    const Answer answer_;
    // Only the port's own thread reads and writes these.
    RunMode mode_ = RunMode::Download;
    ProgressMeter meter_;
};
