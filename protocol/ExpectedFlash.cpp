#include "protocol/ExpectedFlash.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "core/BigEndian.h"
#include "core/RunState.h"
#include "image/BlockCrc.h"
#include "image/ChunkHeader.h"
#include "protocol/UpgradePlan.h"

namespace {

// An erased header: the chain of blocks has ended, as the receiver itself reads it.
constexpr uint32_t kErasedWord = 0xFFFFFFFFu;
// The checksum takes a signed 32-bit length: long blocks are fed in pieces.
constexpr uint64_t kCrcPiece = 1u << 20;

std::string Message(const std::string& what) {
    return "Verify flash error, " + what + "!";
}

// "block A (0x21DE0001)", or "block 0x21DE0001" for a block without a name. A name from the
// receiver or the image may hold any bytes.
std::string Label(std::string name, uint32_t id) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", id);
    for (char& c : name) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return name.empty() ? "block " + std::string(hex) : "block " + name + " (" + hex + ")";
}

std::string At(uint64_t offset) {
    return " at offset " + std::to_string(offset);
}

ExpectedBlock Kept(const ReceiverBlock& block, uint64_t offset) {
    ExpectedBlock kept;
    kept.offset = offset;
    kept.id = block.id;
    kept.name = TextField(reinterpret_cast<const uint8_t*>(block.name));
    kept.crc = block.crc;
    std::copy_n(reinterpret_cast<const uint8_t*>(block.version), kept.version.size(),
                kept.version.begin());
    return kept;
}

// "allcode + bootloader": the image's chunks one after another from offset 0, each up to where
// the next begins, so that a difference is named by the chunk that holds it.
void WholeImage(const RunState& run, ExpectedFlash& expected) {
    const std::vector<uint8_t>& image = *run.image;
    std::vector<uint64_t> starts = {0};
    for (int row = 1; row < run.fileBlockCount; ++row)
        starts.push_back(run.fileBlocks[row].start);
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t start = std::min<uint64_t>(starts[i], image.size());
        const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : image.size();
        ExpectedBlock block;
        block.offset = start;
        block.sent = true;
        block.imageStart = start;
        block.length = end > start ? std::min<uint64_t>(end, image.size()) - start : 0;
        if (start + kChunkHeaderSize <= image.size()) {
            block.id = ReadBigEndian32(image.data() + start);
            block.name = TextField(image.data() + start + kChunkNameOffset);
        }
        expected.blocks.push_back(std::move(block));
    }
}

std::string CheckSent(const ExpectedBlock& block, const std::vector<uint8_t>& image,
                      const std::vector<uint8_t>& flash) {
    const std::string label = Label(block.name, block.id);
    const uint64_t length = block.imageStart < image.size()
                                ? std::min<uint64_t>(block.length, image.size() - block.imageStart)
                                : 0;
    const uint64_t inFlash =
        block.offset < flash.size() ? std::min<uint64_t>(length, flash.size() - block.offset) : 0;
    if (inFlash > 0) {
        const uint8_t* want = image.data() + block.imageStart;
        const uint8_t* have = flash.data() + block.offset;
        const auto differs = std::mismatch(want, want + inFlash, have).first;
        if (differs != want + inFlash) {
            return Message(label + " differs from the image" +
                           At(block.offset + static_cast<uint64_t>(differs - want)));
        }
    }
    if (inFlash < length)
        return Message(label + At(block.offset) + " runs past the end of the flash");
    return {};
}

// The header fields the receiver reported, byte by byte in the order of their offsets.
std::string CheckKept(const ExpectedBlock& block, const std::vector<uint8_t>& flash) {
    const std::string label = Label(block.name, block.id);
    if (block.offset + kChunkVersionOffset + kChunkTextSize > flash.size())
        return Message(label + At(block.offset) + " runs past the end of the flash");
    uint8_t words[8];
    WriteBigEndian32(words, block.id);
    WriteBigEndian32(words + 4, block.crc);
    struct Field {
        uint64_t at;
        const uint8_t* bytes;
        size_t size;
    } fields[] = {
        {0, words, 4}, {12, words + 4, 4}, {kChunkVersionOffset, block.version.data(), 16}};
    const uint8_t* header = flash.data() + block.offset;
    for (const Field& field : fields) {
        for (size_t i = 0; i < field.size; ++i) {
            if (header[field.at + i] != field.bytes[i])
                return Message(label + " kept by the receiver differs" +
                               At(block.offset + field.at + i));
        }
    }
    return {};
}

uint32_t Checksum(const uint8_t* bytes, uint64_t length) {
    uint32_t crc = kCrcStart;
    for (uint64_t at = 0; at < length; at += kCrcPiece) {
        const uint64_t piece = std::min(kCrcPiece, length - at);
        crc = BlockCrc(crc, bytes + at, static_cast<int32_t>(piece));
    }
    return crc;
}

// The chain from offset 0: every block within the flash, ending before the next begins, with
// its checksum right; it ends at a block that points nowhere, or at erased flash.
std::string CheckChain(const std::vector<uint8_t>& flash) {
    const uint64_t size = flash.size();
    uint64_t pos = 0;
    std::string previous;  // the block that pointed here, with its offset
    for (;;) {
        if (pos + kChunkWordsSize > size) {
            if (previous.empty()) return Message("the flash holds no block" + At(0));
            return Message(previous + " points past the end of the flash");
        }
        const ChunkWords words = DecodeChunkWords(flash.data() + pos);
        if (words.id == kErasedWord) {
            if (previous.empty()) return Message("the flash holds no block" + At(0));
            return {};
        }
        const std::string name = pos + kChunkNameOffset + kChunkTextSize <= size
                                     ? TextField(flash.data() + pos + kChunkNameOffset)
                                     : std::string();
        const std::string label = Label(name, words.id) + At(pos);
        const uint64_t bodyStart = pos + kChunkWordsSize;
        if (bodyStart + words.length > size)
            return Message(label + " runs past the end of the flash");
        if (words.nextOffset != 0 && (words.nextOffset < kChunkWordsSize ||
                                      words.length > words.nextOffset - kChunkWordsSize)) {
            return Message(label + " does not end before the next block");
        }
        if (words.crc != kNoChecksum &&
            Checksum(flash.data() + bodyStart, words.length) != words.crc)
            return Message(label + " has a wrong checksum");
        if (words.nextOffset == 0) return {};
        pos += words.nextOffset;
        previous = label;
    }
}

}  // namespace

ExpectedFlash ExpectFlash(const RunState& run) {
    ExpectedFlash expected;
    expected.image = run.image;
    if (!run.image) return expected;
    if (run.wholeImage == 1) {
        WholeImage(run, expected);
        return expected;
    }
    if (run.receiverBlocks.empty() || run.plan.empty()) return expected;
    const std::vector<uint64_t> offsets = PlanOffsets(run);
    // Row 0 is the receiver's boot block: it stays where it is.
    expected.blocks.push_back(Kept(run.receiverBlocks[0], 0));
    for (size_t k = 1; k < run.plan.size(); ++k) {
        const PlanStep& step = run.plan[k];
        if (step.kind == PLAN_MOVE) {
            expected.blocks.push_back(Kept(run.receiverBlocks[step.index], offsets[k]));
            continue;
        }
        const FileBlock& file = run.fileBlocks[step.index];
        ExpectedBlock block;
        block.offset = offsets[k];
        block.id = file.id;
        block.name = file.name;
        block.sent = true;
        // Row 0 goes only for a key-only image, whose one chunk starts the file.
        block.imageStart = step.index == 0 ? 0 : file.start;
        block.length = uint64_t{file.length} + kChunkWordsSize;
        expected.blocks.push_back(std::move(block));
    }
    return expected;
}

std::string CheckFlash(const ExpectedFlash& expected, const std::vector<uint8_t>& flash) {
    for (const ExpectedBlock& block : expected.blocks) {
        std::string problem;
        if (!block.sent) {
            problem = CheckKept(block, flash);
        } else if (expected.image) {
            problem = CheckSent(block, *expected.image, flash);
        }
        if (!problem.empty()) return problem;
    }
    return CheckChain(flash);
}
