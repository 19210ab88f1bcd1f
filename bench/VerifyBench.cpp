// The verify of a 2 MiB flash after a burn, with keyupgrade-cli against the simulated receiver
// paced at 115200 baud. The image changes one small block and the receiver keeps the large one,
// so the load is short and the read-back carries the whole flash as data. Measured on the
// line, from the first byte of "dump" to the first byte of "reboot": the wall time as a ratio
// of the dump's own minimum (line time of every byte both ways, 10 ms after "dump" and before
// each data packet's checksum), and the tool's CPU time over the same span as a share of it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchImages.h"
#include "bench/ToolRun.h"
#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"
#include "sim/ReceiverSim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFlash = 0x200000;
constexpr uint32_t kSmallId = MakeBlockId(0x21, 1);
constexpr uint32_t kMainId = MakeBlockId(0x22, 2);

// A boot slot, a small block and a main block that fills the flash to its last byte; another
// seed gives another release of the same layout.
std::vector<ImageChunk> Release(size_t flashBytes, uint32_t seed) {
    const size_t slot = std::min<size_t>(0x10000, flashBytes / 4);
    const size_t smallData = 4096;
    ImageChunk boot = Chunk(0x424F4F54, "boot", slot / 2);
    boot.nextOffset = static_cast<uint32_t>(slot);
    ImageChunk small = Chunk(kSmallId, "small", smallData);
    const size_t mainAt = slot + kChunkHeaderSize + smallData;
    ImageChunk main = Chunk(kMainId, "main", flashBytes - mainAt - kChunkHeaderSize);
    std::vector<ImageChunk> chunks = {boot, small, main};
    for (auto& chunk : chunks)
        chunk.data = PatternData(chunk.data.size(), chunk.id + seed);
    return chunks;
}

// The tool's CPU time, read from /proc every 20 ms while it runs.
class CpuSamples {
  public:
    struct Sample {
        Clock::time_point at;
        double cpu;
    };

    void Start(pid_t pid) {
        thread_ = std::thread([this, pid] { Watch(pid); });
    }
    // Once the tool has ended.
    std::vector<Sample> Finish() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return samples_;
    }

  private:
    static std::optional<double> Read(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(in, line)) return std::nullopt;
        // The fields after the command's closing parenthesis: state is field 3, utime 14.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int number = 3; number <= 15 && fields >> field; ++number) {
            if (number == 14) user = std::stoull(field);
            if (number == 15) system = std::stoull(field);
        }
        return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    void Watch(pid_t pid) {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (std::optional<double> cpu = Read(pid)) samples_.push_back({Clock::now(), *cpu});
            wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::vector<Sample> samples_;
    std::thread thread_;
};

// The read-back as the receiver saw it: from the first byte of "dump" after the burn to the
// first byte of "reboot".
struct Span {
    bool found = false;
    Clock::duration from{};
    Clock::duration to{};
    size_t bytes = 0;        // both ways
    size_t dataPackets = 0;  // the ones with a pause before their checksum
};

Span VerifySpan(const ReceiverSim& sim) {
    using Direction = Transcript::Direction;
    const std::vector<Transcript::Entry> entries = sim.LineTranscript().Entries();
    std::string host;
    std::vector<size_t> entryOf;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].direction != Direction::FromHost) continue;
        host.append(entries[i].bytes.begin(), entries[i].bytes.end());
        entryOf.insert(entryOf.end(), entries[i].bytes.size(), i);
    }
    Span span;
    const size_t burn = host.find("burn\r");
    const size_t dump = host.find("dump", burn == std::string::npos ? 0 : burn);
    const size_t reboot = host.find("reboot\r", dump == std::string::npos ? 0 : dump);
    if (burn == std::string::npos || dump == std::string::npos || reboot == std::string::npos)
        return span;
    const size_t first = entryOf[dump];
    const size_t last = entryOf[reboot];
    span.found = true;
    span.from = entries[first].at;
    span.to = entries[last].at;
    for (size_t i = first; i < last; ++i) {
        span.bytes += entries[i].bytes.size();
        if (entries[i].direction == Direction::ToHost && entries[i].bytes.size() > 100)
            ++span.dataPackets;
    }
    return span;
}

// The tool's CPU seconds and the wall seconds between the samples that enclose [from, to].
std::pair<double, double> CpuOver(const std::vector<CpuSamples::Sample>& samples,
                                  Clock::time_point from, Clock::time_point to) {
    const CpuSamples::Sample* before = nullptr;
    const CpuSamples::Sample* after = nullptr;
    for (const auto& sample : samples) {
        if (sample.at <= from) before = &sample;
        if (sample.at >= to && after == nullptr) after = &sample;
    }
    // The tool may end before the next sample: its last one stands for the end.
    if (after == nullptr && !samples.empty()) after = &samples.back();
    if (before == nullptr || after == nullptr || after->at <= before->at) return {0, 0};
    return {after->cpu - before->cpu,
            std::chrono::duration<double>(after->at - before->at).count()};
}

}  // namespace

int main(int argc, char** argv) {
    std::string bin = std::filesystem::path(argv[0]).parent_path().string();
    std::string tool = bin + "/keyupgrade-cli";
    // A smaller flash for a quick look: "64" verifies 64 KiB.
    size_t flashBytes = kFlash;
    if (argc > 1) {
        char* end = nullptr;
        unsigned long kib = std::strtoul(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || kib < 32 || kib > 2048) {
            std::fprintf(stderr, "bench_verify: flash size in KiB, 32 to 2048: %s\n", argv[1]);
            return 2;
        }
        flashBytes = kib * 1024;
    }
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("keyupgrade-verify-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    std::string imagePath = (dir / "image.bin").string();
    WriteFileBytes(imagePath, BuildImage(Release(flashBytes, 1)));
    SimOptions options;
    options.baud = 115200;
    options.flash = BuildImage(Release(flashBytes, 0));
    // The transcript counts from the simulator's making; the samples from this clock.
    const Clock::time_point simMade = Clock::now();
    ReceiverSim sim(options);
    if (!sim.Start()) return 1;
    MachinePauses machine;
    CpuSamples samples;
    Figures figures = RunTool(tool,
                              {"download", "--port", sim.SlavePath(), "--image", imagePath,
                               "--type", "small", "--verify"},
                              [&samples](pid_t pid) { samples.Start(pid); });
    const std::vector<CpuSamples::Sample> taken = samples.Finish();
    std::filesystem::remove_all(dir);

    const Span span = VerifySpan(sim);
    if (figures.status != 0 || !span.found || sim.Dump().dumps != 1) {
        std::printf("%zu KiB verify: exit %d, no read-back between the burn and the reboot: FAIL\n",
                    flashBytes / 1024, figures.status);
        return 1;
    }
    const double wall = std::chrono::duration<double>(span.to - span.from).count();
    const double minimum = static_cast<double>(span.bytes) * kByteSeconds + 0.01 +
                           0.01 * static_cast<double>(span.dataPackets);
    const auto [cpu, sampled] = CpuOver(taken, simMade + span.from, simMade + span.to);
    const double ratio = wall / minimum;
    const double cpuShare = sampled > 0 ? 100.0 * cpu / sampled : 100.0;
    const double peakMiB = static_cast<double>(figures.peakKiB) / 1024.0;
    const bool good = ratio <= 1.03 && cpuShare < 5.0 && peakMiB < 20.0;
    std::printf(
        "%zu KiB verify: %zu data packets, wall %.1f s from \"dump\" to \"reboot\", minimum %.1f "
        "s, "
        "ratio %.4f (target <= 1.03), cpu %.3f s over %.1f s = %.2f%% (target < 5%%), peak "
        "memory %.1f MiB (target < 20 MiB): %s\n",
        flashBytes / 1024, span.dataPackets, wall, minimum, ratio, cpu, sampled, cpuShare, peakMiB,
        good ? "PASS" : "FAIL");
    ReportPauses(machine, figures);
    return good ? 0 : 1;
}
