// Eight receivers loading at once: keyupgrade-cli as a station of eight ports, each with a
// simulated receiver paced at 115200 baud on its own pseudo-terminal, each taking the same
// 256 KiB "allcode + bootloader" image. Eight receivers should take the time of one: the
// station's wall time against one port's protocol minimum, the CPU time of the whole station
// as a share of one core, and its peak resident memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"
#include "sim/ReceiverSim.h"

namespace {

constexpr double kByteSeconds = 11.0 / 115200.0;
constexpr size_t kImageBytes = 256 * 1024;

// A boot chunk and one code block that end exactly at 256 KiB.
std::vector<ImageChunk> Image() {
    ImageChunk boot = Chunk(0x424F4F54, "boot", 0x8000);
    boot.nextOffset = 0x10000;
    return {boot, Chunk(MakeBlockId(0x21, 1), "main", kImageBytes - 0x10000 - 128)};
}

}  // namespace

int main(int argc, char** argv) {
    // A smaller station for a comparison: "bench_station 1" is one port alone.
    const int kPorts = argc > 1 ? std::max(1, std::min(8, std::atoi(argv[1]))) : 8;
    std::string tool = (std::filesystem::path(argv[0]).parent_path() / "keyupgrade-cli").string();
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("keyupgrade-station-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The runs' records go with the rest of the bench's files, not among the bench's own.
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::vector<uint8_t> image = BuildImage(Image());
    std::string imagePath = (dir / "image.bin").string();
    WriteFileBytes(imagePath, image);

    std::vector<std::unique_ptr<ReceiverSim>> sims;
    std::vector<std::string> arguments = {"download", "--image", imagePath, "--type",
                                          "allcode + bootloader"};
    for (int i = 0; i < kPorts; ++i) {
        SimOptions options;
        options.baud = 115200;
        options.flash = image;
        sims.push_back(std::make_unique<ReceiverSim>(options));
        if (!sims.back()->Start()) return 1;
        arguments.push_back("--port");
        arguments.push_back(sims.back()->SlavePath());
    }

    // Made before the fork: the simulators' threads run, so the child only execs.
    std::vector<char*> argv2 = {tool.data()};
    for (auto& argument : arguments)
        argv2.push_back(argument.data());
    argv2.push_back(nullptr);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(devNull, STDERR_FILENO);
        execv(tool.c_str(), argv2.data());
        _exit(127);
    }
    close(devNull);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    // One port's minimum: every byte of its line both ways, plus the pauses the protocol
    // fixes where the line is idle (port test, information, address, transferraw, burn).
    double minimum = 0;
    for (auto& sim : sims) {
        size_t bytes = sim->LineTranscript().Bytes(Transcript::Direction::FromHost).size() +
                       sim->LineTranscript().Bytes(Transcript::Direction::ToHost).size();
        minimum = std::max(minimum, static_cast<double>(bytes) * kByteSeconds);
    }
    minimum += 1.6 + 2.5 + 0.04 + 0.04 + 0.1 + 0.515;
    // Each port's own span on its line, from the tool's first byte to the last byte either way:
    // tells a late start from a slow line.
    std::printf("  ports' spans on their lines:");
    for (auto& sim : sims) {
        auto entries = sim->LineTranscript().Entries();
        if (entries.empty()) continue;
        std::printf(" %.1f-%.1f", std::chrono::duration<double>(entries.front().at).count(),
                    std::chrono::duration<double>(entries.back().lastAt).count());
    }
    std::printf(" s\n");
    int burned = 0;
    for (auto& sim : sims)
        burned += sim->Download().burns;

    double ratio = wall / minimum;
    double cpuShare = 100.0 * cpu / wall;
    bool good =
        exitStatus == 0 && burned == kPorts && ratio <= 1.03 && cpuShare < 5.0 && peakMiB < 40.0;
    std::printf(
        "station of %d ports, 256 KiB each: exit %d, %d burned, wall %.1f s, one port's minimum "
        "%.1f s, ratio %.4f (target <= 1.03), cpu %.3f s = %.2f%% of one core (target < 5%%), "
        "peak memory %.1f MiB (target < 40 MiB): %s\n",
        kPorts, exitStatus, burned, wall, minimum, ratio, cpu, cpuShare, peakMiB,
        good ? "PASS" : "FAIL");
    std::filesystem::remove_all(dir);
    return good ? 0 : 1;
}
