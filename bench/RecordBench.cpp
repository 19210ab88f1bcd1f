// What a receiver's record costs the cycle: composing it from the run and committing it to the
// records file on the disk, which the cycle does after each receiver before it serves the next.
// A receiver takes seconds; its record must stay under 50 ms. Reading the image's checksum
// happens once per run, not per receiver, and is shown apart.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/RunObserver.h"
#include "core/RunState.h"
#include "core/platform/Machine.h"
#include "jobs/CycleRecord.h"
#include "jobs/ReceiverCycle.h"
#include "records/RecordStore.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLimitMs = 50.0;

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The run as the cycle leaves it after a good load of a receiver with four blocks.
void FillRun(RunState& run, const std::string& image) {
    run.source.portName = "COM1";
    run.source.filePath = image;
    run.source.typeList = {{"allcode", 0}, {"allcode + bootloader", 4}};
    run.source.typeIndex = 0;
    run.portDevice = "/dev/ttyUSB0";
    run.reply.received = true;
    run.reply.flashType = 5;
    run.reply.flashSize = 0x200000;
    run.reply.blocks.resize(4);
    for (uint32_t i = 0; i < run.reply.blocks.size(); ++i) {
        ReceiverBlock& block = run.reply.blocks[i];
        block.id = 0x21DE0001 + i;
        std::snprintf(block.version, sizeof block.version, "R7406F-2.%u", i);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // On the disk the build is on, not in a memory file system: waiting for the disk is the
    // cost of a record.
    const fs::path folder =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench-records";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string image = (folder / "image.bin").string();
    std::vector<uint8_t> bytes(0x200000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);

    RunObserver display;
    RunState run{display};
    FillRun(run, image);

    auto start = Clock::now();
    const ImageSummary summary = SummarizeImage(image, bytes);
    const double summaryMs = Milliseconds(Clock::now() - start);
    RecordStore store((folder / "records.sqlite").string());
    start = Clock::now();
    if (store.Open() != RecordStore::Status::Ready) {
        std::fprintf(stderr, "%s\n", store.Problem().c_str());
        return 1;
    }
    const double openMs = Milliseconds(Clock::now() - start);
    const std::string host = MachineName();

    std::vector<double> costs;
    for (int i = 0; i < count; ++i) {
        ReceiverReport report;
        report.number = i + 1;
        report.result = ReceiverResult::Loaded;
        report.started = std::chrono::system_clock::now() - std::chrono::seconds(20);
        report.finished = std::chrono::system_clock::now();
        report.bytesSent = 2100000;
        report.bytesReceived = 900;
        report.seconds = 20.0;
        start = Clock::now();
        const std::string warning = store.Write(ComposeRecord(run, report, summary, host));
        costs.push_back(Milliseconds(Clock::now() - start));
        if (!warning.empty()) {
            std::fprintf(stderr, "%s\n", warning.c_str());
            return 1;
        }
    }
    std::sort(costs.begin(), costs.end());
    double total = 0;
    for (double cost : costs)
        total += cost;
    const double median = costs[costs.size() / 2];
    const double p95 = costs[std::min(costs.size() - 1, costs.size() * 95 / 100)];
    std::printf(
        "record per receiver (%d records, composed and committed to %s): mean %.2f ms, median "
        "%.2f ms, 95%% %.2f ms, max %.2f ms\n",
        count, folder.c_str(), total / count, median, p95, costs.back());
    std::printf(
        "once per run: opening the records file %.2f ms, the 2 MiB image's checksum %.2f ms\n",
        openMs, summaryMs);
    const bool pass = p95 < kLimitMs;
    std::printf("%s: a record costs a receiver under %.0f ms (95%% of them)\n",
                pass ? "PASS" : "FAIL", kLimitMs);
    fs::remove_all(folder);
    return pass ? 0 : 1;
}
