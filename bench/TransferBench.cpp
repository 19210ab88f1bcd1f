// A 2 MiB "allcode + bootloader" download and a 2 MiB dump with keyupgrade-cli, against the
// simulated receiver paced at 115200 baud with 11 bits a byte. For each: the wall time as a
// ratio of the protocol's own minimum (line time of every byte both ways plus the pauses the
// protocol fixes where the line is idle), the tool's CPU time as a share of the wall time, and
// its peak resident memory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "bench/ToolRun.h"
#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"
#include "sim/ReceiverSim.h"

namespace {

constexpr size_t kFlash = 0x200000;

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

// Where a dump's time over the minimum went, packet by packet: the receiver's turn-around
// from the request to the first byte of its packet, the packet taking longer on the line
// than its bytes need, and the tool's turn-around from the packet's last byte to its reply.
void DumpBreakdown(const ReceiverSim& sim) {
    using Direction = Transcript::Direction;
    auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    const double byteMs = kByteSeconds * 1000.0;
    std::vector<Transcript::Entry> entries = sim.LineTranscript().Entries();
    std::vector<double> receiver, stretch, tool, cycle;
    // From the first request: a request (with the reply before it), then its packet.
    for (size_t i = 0; i + 2 < entries.size(); ++i) {
        const auto& request = entries[i];
        const auto& packet = entries[i + 1];
        const auto& next = entries[i + 2];
        if (request.direction != Direction::FromHost || request.bytes.back() != 'H' ||
            packet.bytes.size() < 100 || next.direction != Direction::FromHost) {
            continue;
        }
        double in = static_cast<double>(request.bytes.size() + 1) * byteMs;
        double out = static_cast<double>(packet.bytes.size() - 1) * byteMs;
        receiver.push_back(ms(packet.at - request.at) - in);
        stretch.push_back(ms(packet.lastAt - packet.at) - out);
        tool.push_back(ms(next.at - packet.lastAt) - (10.0 - 4 * byteMs));
        cycle.push_back(ms(next.at - request.at));
    }
    auto show = [](const char* what, std::vector<double> values) {
        if (values.empty()) return;
        double sum = 0;
        for (double v : values)
            sum += v;
        std::sort(values.begin(), values.end());
        auto at = [&](double share) {
            return values[std::min(
                values.size() - 1,
                static_cast<size_t>(share * static_cast<double>(values.size())))];
        };
        std::printf("  %-24s median %7.3f ms, p90 %7.3f, p99 %7.3f, max %7.3f, total %6.2f s\n",
                    what, at(0.5), at(0.9), at(0.99), values.back(), sum / 1000.0);
    };
    std::printf("  %zu packets\n", cycle.size());
    show("request to packet, over", receiver);
    show("packet on the line, over", stretch);
    show("packet to reply, over", tool);
    show("whole cycle", cycle);
    if (!cycle.empty()) {
        std::sort(cycle.begin(), cycle.end());
        // Header, 1024 bytes and checksum out, the reply and the next request in, the pause.
        double least = static_cast<double>(8 + 1024 + 4 + 9 + 1) * byteMs + 10.0;
        std::printf("  the median cycle against the least a data packet takes: %.4f\n",
                    cycle[cycle.size() / 2] / least);
    }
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
    bool good = true;
    // "download" or "dump" runs one of the two; without an argument both run.
    std::string only = argc > 1 ? argv[1] : "";
    // A smaller dump for a quick look: "dump 256" dumps 256 KiB.
    size_t dumpBytes = kFlash;
    if (argc > 2) {
        char* end = nullptr;
        unsigned long kib = std::strtoul(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || kib == 0 || kib > 16384) {
            std::fprintf(stderr, "bench_transfer: dump size in KiB, 1 to 16384: %s\n", argv[2]);
            return 2;
        }
        dumpBytes = kib * 1024;
    }

    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("keyupgrade-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The runs' records go with the rest of the bench's files, not among the bench's own.
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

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
        MachinePauses machine;
        Figures figures = RunTool(tool, {"download", "--port", sim.SlavePath(), "--image",
                                         imagePath, "--type", "allcode + bootloader"});
        double pauses = 1.6 + 2.5 + 0.04 + 0.04 + 0.1 + 0.515;
        good &= Report("2 MiB allcode + bootloader download", figures, LineSeconds(sim) + pauses);
        ReportPauses(machine, figures);
    }
    if (only.empty() || only == "dump") {
        std::mt19937 random(2007);
        SimOptions options;
        options.baud = 115200;
        options.flash.resize(dumpBytes);
        for (auto& byte : options.flash)
            byte = static_cast<uint8_t>(random());
        ReceiverSim sim(options);
        if (!sim.Start()) return 1;
        MachinePauses machine;
        Figures figures = RunTool(
            tool, {"upload", "--port", sim.SlavePath(), "--output", (dir / "dump.bin").string()});
        // Port test and "dump" pieces, then 10 ms before each data packet's checksum.
        double pauses = 1.6 + 0.01 + 0.01 * static_cast<double>(dumpBytes / 1024);
        std::string what = std::to_string(dumpBytes / 1024) + " KiB dump";
        good &= Report(what.c_str(), figures, LineSeconds(sim) + pauses);
        ReportPauses(machine, figures);
        DumpBreakdown(sim);
    }
    std::filesystem::remove_all(dir);
    return good ? 0 : 1;
}
