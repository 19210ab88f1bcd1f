// A 2 MiB "allcode + bootloader" download and a 2 MiB dump with keyupgrade-cli, against the
// simulated receiver paced at 115200 baud with 11 bits a byte. For each: the wall time as a
// ratio of the protocol's own minimum (line time of every byte both ways plus the pauses the
// protocol fixes where the line is idle), the tool's CPU time as a share of the wall time, and
// its peak resident memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"
#include "sim/ReceiverSim.h"

namespace {

constexpr double kByteSeconds = 11.0 / 115200.0;
constexpr size_t kFlash = 0x200000;

struct Figures {
    double wall = 0;
    double cpu = 0;
    long peakKiB = 0;
    int status = -1;
};

Figures RunTool(const std::string& tool, std::vector<std::string> arguments) {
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

double LineSeconds(const ReceiverSim& sim) {
    size_t bytes = sim.LineTranscript().Bytes(Transcript::Direction::FromHost).size() +
                   sim.LineTranscript().Bytes(Transcript::Direction::ToHost).size();
    return static_cast<double>(bytes) * kByteSeconds;
}

bool Report(const char* what, const Figures& figures, double minimum) {
    double ratio = figures.wall / minimum;
    double cpuShare = 100.0 * figures.cpu / figures.wall;
    double peakMiB = static_cast<double>(figures.peakKiB) / 1024.0;
    bool good = figures.status == 0 && ratio <= 1.03 && cpuShare < 5.0 && peakMiB < 20.0;
    std::printf(
        "%s: exit %d, wall %.1f s, minimum %.1f s, ratio %.4f (target <= 1.03), cpu %.3f s "
        "= %.2f%% of wall (target < 5%%), peak memory %.1f MiB (target < 20 MiB): %s\n",
        what, figures.status, figures.wall, minimum, ratio, figures.cpu, cpuShare, peakMiB,
        good ? "PASS" : "FAIL");
    std::fflush(stdout);
    return good;
}

ImageChunk Chunk(uint32_t id, const char* name, size_t dataSize) {
    ImageChunk chunk;
    chunk.id = id;
    chunk.name = name;
    chunk.version = "BENCH-1";
    chunk.data = PatternData(dataSize, id);
    return chunk;
}

// A boot chunk and one code block filling the 2 MiB flash to its last byte.
std::vector<ImageChunk> WholeFlashImage() {
    ImageChunk boot = Chunk(0x424F4F54, "boot", 0x8000);
    boot.nextOffset = 0x10000;
    size_t codeLength = kFlash - 0x10000 - 16;
    return {boot, Chunk(MakeBlockId(0x21, 1), "main", codeLength - 112)};
}

}  // namespace

int main(int argc, char** argv) {
    std::string bin = std::filesystem::path(argv[0]).parent_path().string();
    std::string tool = bin + "/keyupgrade-cli";
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("keyupgrade-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    bool good = true;
    // "download" or "dump" runs one of the two; nothing runs both.
    std::string only = argc > 1 ? argv[1] : "";

    // Port test, information, address and transferraw pieces, the start of the frames and the
    // burn: the pauses during which the line is idle.
    if (only.empty() || only == "download") {
        std::vector<uint8_t> image = BuildImage(WholeFlashImage());
        std::string imagePath = (dir / "image.bin").string();
        WriteFileBytes(imagePath, image);
        SimOptions options;
        options.baud = 115200;
        options.flash = image;
        ReceiverSim sim(options);
        if (!sim.Start()) return 1;
        Figures figures = RunTool(tool, {"download", "--port", sim.SlavePath(), "--image",
                                         imagePath, "--type", "allcode + bootloader"});
        double pauses = 1.6 + 2.5 + 0.04 + 0.04 + 0.1 + 0.515;
        good &= Report("2 MiB allcode + bootloader download", figures, LineSeconds(sim) + pauses);
    }
    if (only.empty() || only == "dump") {
        std::mt19937 random(2007);
        SimOptions options;
        options.baud = 115200;
        options.flash.resize(kFlash);
        for (auto& byte : options.flash)
            byte = static_cast<uint8_t>(random());
        ReceiverSim sim(options);
        if (!sim.Start()) return 1;
        Figures figures = RunTool(
            tool, {"upload", "--port", sim.SlavePath(), "--output", (dir / "dump.bin").string()});
        // Port test and "dump" pieces, then 10 ms before each data packet's checksum.
        double pauses = 1.6 + 0.01 + 0.01 * static_cast<double>(kFlash / 1024);
        good &= Report("2 MiB dump", figures, LineSeconds(sim) + pauses);
    }
    std::filesystem::remove_all(dir);
    return good ? 0 : 1;
}
