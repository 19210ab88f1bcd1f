// How much CPU the port test burns while it waits for a receiver that never answers. The
// operator leaves the tool knocking on the line for as long as it takes; that must cost nothing.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "core/RunObserver.h"
#include "core/RunState.h"
#include "protocol/PortTest.h"
#include "sim/ReceiverSim.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    double waitSeconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    SimOptions options;
    options.startOff = true;
    options.baud = 115200;
    ReceiverSim sim(options);
    if (!sim.Start()) return 1;

    RunObserver display;
    RunState run{display};
    run.source.portName = sim.SlavePath();

    auto wallStart = std::chrono::steady_clock::now();
    double cpuStart = CpuSeconds();
    auto job = std::async(std::launch::async, [&run] { return OpenAndTestPort(run); });
    job.wait_for(std::chrono::duration<double>(waitSeconds));
    double cpu = CpuSeconds() - cpuStart;
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    run.stop.Request();
    run.port.Close();
    static_cast<void>(job.get());

    int tries = sim.CountFromHost('\r');
    double share = 100.0 * cpu / wall;
    std::printf(
        "port test, receiver never answers: wall %.2f s, cpu %.4f s (%.3f%% of wall), "
        "%d tries\n",
        wall, cpu, share, tries);
    std::printf("%s: waiting uses under 1%% of a core\n", share < 1.0 ? "PASS" : "FAIL");
    return share < 1.0 ? 0 : 1;
}
