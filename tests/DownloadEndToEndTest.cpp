// Whole downloads into the simulated receiver, from the information request to the burn; the
// burned flash is compared with the layout worked out here from the old flash and the image.
#include "image/UpgradeType.h"
#include "protocol/BurnRebootCancel.h"
#include "protocol/DownloadCommands.h"
#include "protocol/ReceiverInfo.h"
#include "tests/ReceiverSupport.h"

namespace {

constexpr uint32_t kIdC = MakeBlockId(0x23, 0x0003);

struct Placed {
    size_t start;                // where the chunk begins in its file or flash
    std::vector<uint8_t> bytes;  // its 16 bytes of words and the bytes its length counts
    uint32_t nextOffset;
};

// The chunks of an image or flash as they lie, found by following their offsets.
std::vector<Placed> Chunks(const std::vector<uint8_t>& bytes, size_t count) {
    std::vector<Placed> chunks;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        auto word = [&](size_t offset) {
            const uint8_t* p = bytes.data() + at + offset;
            return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        };
        size_t size = word(4) + 16;
        chunks.push_back(Placed{at,
                                std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                                     bytes.begin() + static_cast<long>(at + size)),
                                word(8)});
        at += word(8);
    }
    return chunks;
}

// Lays blocks one after another from `start`, each taking its offset to the next.
std::vector<uint8_t> Layout(const std::vector<uint8_t>& oldFlash, size_t start,
                            const std::vector<Placed>& blocks) {
    std::vector<uint8_t> flash(oldFlash.size(), 0xFF);
    std::copy_n(oldFlash.begin(), start, flash.begin());
    size_t at = start;
    for (const Placed& block : blocks) {
        std::copy(block.bytes.begin(), block.bytes.end(), flash.begin() + static_cast<long>(at));
        at += block.nextOffset != 0 ? block.nextOffset : block.bytes.size();
    }
    return flash;
}

std::vector<ImageChunk> ReceiverChunks() {
    ImageChunk boot = Chunk(kBootId, "boot", 3000);
    boot.nextOffset = 0x4000;
    return {boot, Chunk(kIdA, "A", 5000), Chunk(kIdB, "B", 2500), Chunk(kIdC, "C", 700)};
}

// The same blocks with new contents, as a newer software release brings them.
std::vector<ImageChunk> NewRelease() {
    auto chunks = ReceiverChunks();
    for (size_t i = 0; i < chunks.size(); ++i) {
        chunks[i].data = PatternData(chunks[i].data.size(), 1000 + static_cast<uint32_t>(i));
    }
    return chunks;
}

class DownloadEndToEndTest : public ReceiverTest {
  protected:
    std::vector<uint8_t> oldFlash;
    std::vector<uint8_t> image;

    // Runs the download stages with the upgrade type `entry` chosen on page 1.
    void Download(const std::vector<ImageChunk>& receiver, const std::vector<ImageChunk>& chunks,
                  const std::string& entry) {
        SimOptions options;
        options.flash = oldFlash = FlashOf(receiver);
        image = BuildImage(chunks);
        Connect(options);
        ASSERT_EQ(AcceptImageFile(run, UseImage(chunks)), 1);
        const auto& list = run.source.typeList;
        auto chosen = std::find_if(list.begin(), list.end(),
                                   [&](const UpgradeTypeEntry& e) { return e.text == entry; });
        ASSERT_NE(chosen, list.end()) << entry;
        run.source.typeIndex = static_cast<int>(chosen - list.begin());
        ASSERT_EQ(ApplyUpgradeType(run), 1);
        ASSERT_TRUE(CollectReceiverInfo(run));
        ASSERT_TRUE(SendAddressCommand(run));
        ASSERT_TRUE(DownloadBlocks(run));
        ASSERT_TRUE(BurnFlash(run));
        EXPECT_TRUE(display.Messages().empty());
        EXPECT_EQ(sim->Download().burns, 1);
    }
};

TEST_F(DownloadEndToEndTest, AllcodeLaysTheFlashOutAsTheImage) {
    Download(ReceiverChunks(), NewRelease(), "allcode");
    auto blocks = Chunks(image, 4);
    auto expected = Layout(oldFlash, blocks[0].nextOffset, {blocks[1], blocks[2], blocks[3]});
    EXPECT_TRUE(sim->Flash() == expected);
    EXPECT_EQ(display.Text(1013), "100%");
}

TEST_F(DownloadEndToEndTest, OneBlockReplacesOnlyThatBlock) {
    Download(ReceiverChunks(), NewRelease(), "B");
    auto theirs = Chunks(oldFlash, 4);
    auto ours = Chunks(image, 4);
    auto expected = Layout(oldFlash, ours[0].nextOffset, {theirs[1], ours[2], theirs[3]});
    EXPECT_TRUE(sim->Flash() == expected);
    auto commands = sim->Download().Commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[1].rfind("move ", 0), 0u);
    EXPECT_EQ(commands[2].rfind("transfer ", 0), 0u);
    EXPECT_EQ(commands[3].rfind("move ", 0), 0u);
}

TEST_F(DownloadEndToEndTest, AllcodePlusBootloaderWritesTheWholeFile) {
    Download(ReceiverChunks(), NewRelease(), kWholeImageEntry);
    std::vector<uint8_t> expected(oldFlash.size(), 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_TRUE(sim->Flash() == expected);
}

TEST_F(DownloadEndToEndTest, KeyOnlyImageReplacesTheReceiversKeyBlock) {
    auto receiver = ReceiverChunks();
    receiver[3] = Chunk(kKeyBlockId, "key", 256);
    ImageChunk key = Chunk(kKeyBlockId, "key", 256);
    key.data = PatternData(256, 77);
    Download(receiver, {key}, "key");
    auto theirs = Chunks(oldFlash, 4);
    auto ours = Chunks(image, 1);
    auto expected = Layout(oldFlash, theirs[0].nextOffset, {theirs[1], theirs[2], ours[0]});
    EXPECT_TRUE(sim->Flash() == expected);
}

}  // namespace
