#pragma once

// What the benchmarks share: keyupgrade-cli run as a process with its figures, the machine's
// own pauses, and the line time of what crossed the simulated line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ReceiverSim.h"

// A byte at 115200 baud: 8 data bits, parity, start and stop bits.
inline constexpr double kByteSeconds = 11.0 / 115200.0;

struct Figures {
    double wall = 0;
    double cpu = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs the tool to its end, its standard error thrown away. `started` is called with its pid
// once it runs, and must not wait.
inline Figures RunTool(const std::string& tool, std::vector<std::string> arguments,
                       const std::function<void(pid_t)>& started = {}) {
    auto start = std::chrono::steady_clock::now();
    // Made before the fork: the simulator's thread runs, so the child only execs.
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(devNull, STDERR_FILENO);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    close(devNull);
    if (started) started(pid);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Figures figures;
    figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    figures.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    figures.peakKiB = usage.ru_maxrss;
    figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return figures;
}

// The time this machine itself takes away: a thread that only sleeps 10 ms at a time and
// counts how late it wakes. On a virtual machine whose processors are taken away now and then,
// every such pause that falls where the tool or the receiver has to answer adds to the wall
// time, whatever the tool does.
class MachinePauses {
  public:
    MachinePauses() : thread_([this] { Watch(); }) {}
    ~MachinePauses() { Finish(); }
    MachinePauses(const MachinePauses&) = delete;
    MachinePauses& operator=(const MachinePauses&) = delete;

    void Finish() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    int Count() const { return count_; }
    double Seconds() const { return seconds_; }

  private:
    void Watch() {
        using Clock = std::chrono::steady_clock;
        constexpr auto kPeriod = std::chrono::milliseconds(10);
        std::unique_lock lock(mutex_);
        while (!stop_) {
            auto due = Clock::now() + kPeriod;
            if (wake_.wait_until(lock, due, [this] { return stop_; })) break;
            double late = std::chrono::duration<double>(Clock::now() - due).count();
            if (late >= 0.001) {
                ++count_;
                seconds_ += late;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    int count_ = 0;
    double seconds_ = 0;
    std::thread thread_;
};

inline void ReportPauses(MachinePauses& pauses, const Figures& figures) {
    pauses.Finish();
    std::printf(
        "  machine pauses: a thread sleeping 10 ms at a time woke 1 ms or more late %d times, "
        "%.2f s in all (%.2f%% of the wall time)\n",
        pauses.Count(), pauses.Seconds(), 100.0 * pauses.Seconds() / figures.wall);
}

inline double LineSeconds(const ReceiverSim& sim) {
    size_t bytes = sim.LineTranscript().Bytes(Transcript::Direction::FromHost).size() +
                   sim.LineTranscript().Bytes(Transcript::Direction::ToHost).size();
    return static_cast<double>(bytes) * kByteSeconds;
}
