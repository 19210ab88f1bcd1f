#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/RunState.h"
#include "image/ImageBuilder.h"
#include "sim/ReceiverSim.h"
#include "tests/RecordingDisplay.h"
#include "tests/image/ImageFiles.h"

// Makes `path` the run's image, its bytes held as accepting it would hold them, without its
// checks: the stages are tested on images of every kind.
inline void HoldImage(RunState& run, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    run.source.filePath = path;
    run.image = std::make_shared<const std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
}

// 2 us a poll: an echo may take 100 ms, a reply 1 s.
inline constexpr std::chrono::nanoseconds kTestPoll{2000};
inline constexpr size_t kTwoMegabytes = 0x200000;

// A receiver's flash holding these chunks from offset 0, erased beyond them.
inline std::vector<uint8_t> FlashOf(const std::vector<ImageChunk>& chunks,
                                    size_t size = kTwoMegabytes) {
    std::vector<uint8_t> flash = BuildImage(chunks);
    flash.resize(size, 0xFF);
    return flash;
}

// The blocks of a receiver software release: boot, A and B (and the key block if asked);
// another seed gives another release of the same layout.
inline std::vector<ImageChunk> Release(uint32_t seed, bool withKey = false) {
    std::vector<ImageChunk> chunks = {Chunk(kBootId, "boot", 500), Chunk(kIdA, "A", 6000),
                                      Chunk(kIdB, "B", 1000)};
    if (withKey) chunks.push_back(Chunk(kKeyBlockId, "key", 200));
    for (auto& chunk : chunks)
        chunk.data = PatternData(chunk.data.size(), chunk.id + seed);
    return chunks;
}

// A burn long enough to be interrupted: about two seconds of progress at line speed.
inline SimOptions LongBurn() {
    SimOptions options;
    options.baud = 115200;
    options.download.burnScript.assign(3000, "B0001\r\n");
    options.download.burnScript.push_back("F");
    return options;
}

// The receiver counts a "reboot\r" once it has read the command's last byte, which can be a moment
// after the tool has seen that byte's echo and ended: wait for the count rather than read it.
inline bool RebootedTimes(ReceiverSim& sim, int count) {
    return sim.WaitUntil([&sim, count] { return sim.Download().reboots == count; },
                         std::chrono::seconds(5));
}

// As the receiver saw it: from the last byte of the first "reboot\r" to the first byte of the
// next knock ("comtest"); empty when either is missing.
inline std::optional<std::chrono::steady_clock::duration> KnockAfterReboot(const ReceiverSim& sim) {
    std::string sent;
    std::vector<std::chrono::steady_clock::duration> at;
    for (const auto& entry : sim.LineTranscript().Entries()) {
        if (entry.direction != Transcript::Direction::FromHost) continue;
        for (uint8_t byte : entry.bytes) {
            sent.push_back(static_cast<char>(byte));
            at.push_back(entry.at);
        }
    }
    size_t reboot = sent.find("reboot\r");
    if (reboot == std::string::npos) return std::nullopt;
    size_t knock = sent.find("comtest", reboot);
    if (knock == std::string::npos) return std::nullopt;
    return at[knock] - at[reboot + 6];
}

// A run of its own against a receiver of its own, for tables of cases.
struct FreshRun {
    explicit FreshRun(SimOptions options) : receiver(std::move(options)) {}
    // Starts the receiver and opens the port on it.
    bool Connect() { return receiver.Start() && run.port.Open(receiver.SlavePath(), 115200) == 1; }

    RecordingDisplay shown;
    RunState run{shown, kTestPoll};
    ReceiverSim receiver;
};

// A run talking to a simulated receiver over a pseudo-terminal, with its image files.
class ReceiverTest : public ::testing::Test {
  protected:
    RecordingDisplay display;
    RunState run{display, kTestPoll};
    std::unique_ptr<ReceiverSim> sim;
    ImageDir files;

    // Starts the receiver and opens the port on it, as the port test leaves it.
    void Connect(SimOptions options) {
        sim = std::make_unique<ReceiverSim>(std::move(options));
        ASSERT_TRUE(sim->Start());
        run.source.portName = sim->SlavePath();
        ASSERT_EQ(run.port.Open(sim->SlavePath(), 115200), 1);
    }

    // Writes the image and takes it as page 1 does when the operator opens it.
    std::string UseImage(const std::vector<ImageChunk>& chunks,
                         const std::string& name = "image.bin") {
        std::string path = files.Write(name, chunks);
        HoldImage(run, path);
        return path;
    }

    std::string HostSent() const {
        auto bytes = sim->LineTranscript().Bytes(Transcript::Direction::FromHost);
        return std::string(bytes.begin(), bytes.end());
    }

    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& message : display.Messages())
            texts.push_back(message.text);
        return texts;
    }
};
