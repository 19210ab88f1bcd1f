#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/RunState.h"
#include "image/ImageBuilder.h"
#include "sim/ReceiverSim.h"
#include "tests/RecordingDisplay.h"
#include "tests/image/ImageFiles.h"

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
        run.page1.portName = sim->SlavePath();
        ASSERT_EQ(run.port.Open(sim->SlavePath(), 115200), 1);
    }

    // Writes the image and takes it as page 1 does when the operator opens it.
    std::string UseImage(const std::vector<ImageChunk>& chunks,
                         const std::string& name = "image.bin") {
        std::string path = files.Write(name, chunks);
        run.page1.filePath = path;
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
