// Feeds arbitrary bytes, as a receiver's replies, through everything the tool does with them:
// the information reply and the plan made from its block list, the packets of a flash dump
// (over a real pseudo-terminal, as a receiver sends them) and the burn's reports. The first
// byte chooses which.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/BigEndian.h"
#include "core/RunObserver.h"
#include "core/RunState.h"
#include "image/BlockCrc.h"
#include "image/ImageBuilder.h"
#include "image/UpgradeType.h"
#include "protocol/BurnRebootCancel.h"
#include "protocol/FlashDump.h"
#include "protocol/ReceiverInfo.h"
#include "protocol/UpgradePlan.h"
#include "sim/Pty.h"
#include "tests/fuzz/Require.h"
#include "tests/image/ImageFiles.h"

namespace fs = std::filesystem;

namespace {

// The bytes still to be taken from the input.
struct Input {
    const uint8_t* data;
    size_t size;

    uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::vector<uint8_t> Take(size_t count) {
        count = std::min(count, size);
        std::vector<uint8_t> bytes(data, data + count);
        data += count;
        size -= count;
        return bytes;
    }
    uint32_t Word() {
        std::vector<uint8_t> bytes = Take(4);
        bytes.resize(4, 0);
        return ReadBigEndian32(bytes.data());
    }
};

class AnsweringDisplay : public RunObserver {
  public:
    bool yes = false;
    bool Ask(const Question&) override { return yes; }
};

// What the operator accepted: an ordinary image of three blocks, in a folder of the fuzzer's.
struct Scene {
    fs::path folder =
        fs::temp_directory_path() / ("keyupgrade-reply-fuzz-" + std::to_string(getpid()));
    std::string image = (folder / "image.bin").string();
    std::string dump = (folder / "dump.bin").string();

    Scene() {
        fs::create_directories(folder);
        std::vector<ImageChunk> chunks = {Chunk(0x424F4F54, "boot", 100),
                                          Chunk(MakeBlockId(0x21, 1), "A", 300),
                                          Chunk(MakeBlockId(0x22, 2), "B", 200)};
        for (auto& chunk : chunks)
            chunk.version = "R7406F-1.0";
        Require(WriteFileBytes(image, BuildImage(chunks)), "scene image");
    }
    ~Scene() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// The information reply, then the plan its block list leads to, for a choice the input makes.
void Information(Input input, const Scene& scene) {
    AnsweringDisplay display;
    RunState run{display};
    Require(AcceptImageFile(run, scene.image) == 1, "scene image accepted");
    const uint8_t choice = input.Byte();
    display.yes = (choice & 0x80) != 0;
    run.source.typeIndex = choice % static_cast<int>(run.source.typeList.size());
    Require(ApplyUpgradeType(run) == 1, "choice taken");
    const bool rightChecksum = (input.Byte() & 1) != 0;
    const uint32_t claimed = input.Word();
    std::vector<uint8_t> body = input.Take(kInfoReplyLimit + 1);
    const int length = static_cast<int>(body.size());
    const uint32_t crc = rightChecksum ? BlockCrc(kCrcStart, body.data(), length) : claimed;
    if (!TakeInformationReply(run, body.data(), length, crc)) return;
    Require(run.flashSize == FlashSizeForType(body[0]) && run.flashSize != 0, "flash size");
    Require(run.receiverBlocks.size() == static_cast<size_t>((length - 2) / kBlockRecordSize),
            "one row per record");
    if (run.wholeImage == 1) {
        Require(run.image->size() <= run.flashSize, "a whole image fits the flash");
        return;
    }
    if (!BuildPlan(run)) return;
    Require(!run.plan.empty(), "a plan starts with the boot block");
    for (size_t k = 1; k < run.plan.size(); ++k) {
        const PlanStep& step = run.plan[k];
        if (step.kind == PLAN_MOVE) {
            Require(step.index >= 0 && static_cast<size_t>(step.index) < run.receiverBlocks.size(),
                    "a move keeps one of the receiver's blocks");
        } else {
            Require(
                step.kind == PLAN_TRANSFER && step.index >= 0 && step.index < run.fileBlockCount,
                "a transfer sends one of the image's blocks");
        }
    }
}

// A receiver on the far end of the line that echoes the dump command, sends the input's size
// and then, for each request, the input's next packet; the tool's replies are taken in between.
class DumpReceiver {
  public:
    DumpReceiver(int master, Input input) : master_(master), input_(input) {
        thread_ = std::thread([this] { Run(); });
    }
    ~DumpReceiver() {
        done_ = true;
        thread_.join();
    }

  private:
    bool Next(uint8_t& byte) {
        while (!done_) {
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 5) > 0 && read(master_, &byte, 1) == 1) return true;
        }
        return false;
    }
    void Send(const std::vector<uint8_t>& bytes) {
        for (size_t sent = 0; sent < bytes.size() && !done_;) {
            const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
        }
    }
    void Run() {
        uint8_t byte = 0;
        do {  // "dump\r", every byte echoed
            if (!Next(byte)) return;
            Send({byte});
        } while (byte != '\r');
        Send(input_.Take(4));
        for (;;) {
            if (!Next(byte)) return;
            if (byte != 'H') continue;  // a reply's bytes, or nothing the receiver knows
            // Each packet: its length in the input's next two bytes, then its bytes.
            const size_t length = (size_t{input_.Byte()} << 8) | input_.Byte();
            Send(input_.Take(length));
            for (int i = 0; i < 9; ++i) {  // the tool's reply
                if (!Next(byte)) return;
            }
        }
    }

    const int master_;
    Input input_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void Dump(Input input, const Scene& scene) {
    static std::optional<PseudoTerminal> line = PseudoTerminal::Create(nullptr);
    Require(line.has_value(), "pseudo-terminal");
    RunObserver display;
    // A short poll, so that a receiver that stops sending is given up in milliseconds.
    RunState run{display, std::chrono::nanoseconds(100)};
    Require(run.port.Open(line->SlavePath(), kLineSpeed) == 1, "port");
    run.source.filePath = scene.dump;
    std::error_code ignored;
    fs::remove(scene.dump, ignored);
    DumpFile dump;
    Require(dump.Create(scene.dump, true) == CreateResult::Created, "dump file");
    const uint32_t total = input.size >= 4 ? ReadBigEndian32(input.data) : 0;
    bool result = false;
    {
        DumpReceiver receiver(line->Master(), input);
        result = static_cast<bool>(ReceiveFlashDump(run, dump));
        run.port.Close();
    }
    Require(!fs::exists(scene.dump + ".part"), "no part of a dump is left behind");
    if (result) {
        Require(fs::file_size(scene.dump) == total, "a whole dump is the flash's size");
    } else {
        Require(!fs::exists(scene.dump), "a dump that failed leaves nothing under its name");
    }
    // What is left on the line is the next input's business no more.
    uint8_t scratch[256];
    while (read(line->Master(), scratch, sizeof scratch) > 0) {
    }
}

void BurnReports(Input input) {
    while (input.size > 0) {
        const std::vector<uint8_t> report = input.Take(8);
        uint8_t padded[8] = {};
        std::copy(report.begin(), report.end(), padded);
        const long kilobytes = ParseKilobytes(padded, 4);
        Require(kilobytes >= -9999 && kilobytes <= 9999, "four characters of kilobytes");
        Require(BurnErrorAddress(padded).size() <= 6, "an address of six characters at most");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scene scene;
    Input input{data, size};
    switch (input.Byte() % 3) {
        case 0: Information(input, scene); break;
        case 1: Dump(input, scene); break;
        default: BurnReports(input); break;
    }
    return 0;
}
