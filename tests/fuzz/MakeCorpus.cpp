// Writes the image fuzzer's seed corpus into the folder given: one small image for each kind of
// file the source page meets. Run it again when the image format's cases change.
#include <cstdio>
#include <string>
#include <vector>

#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"
#include "tests/image/ImageFiles.h"

// Seed chunks carry 16 bytes of data unless a case needs other sizes.
constexpr size_t kSeedData = 16;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const ImageChunk boot = Chunk(0x424F4F54, "boot", kSeedData);
    const ImageChunk a = Chunk(MakeBlockId(0x21, 1), "A", kSeedData);
    const ImageChunk b = Chunk(MakeBlockId(0x22, 2), "B", kSeedData);
    const ImageChunk key = Chunk(kKeyBlockId, "K", kSeedData);
    const ImageChunk hidden = Chunk(MakeBlockId(0x05, 1), "H", kSeedData);

    ImageChunk unchecked = Chunk(MakeBlockId(0x23, 3), "NOCRC", kSeedData);
    unchecked.noChecksum = true;
    unchecked.length = 5000;
    ImageChunk farNext = b;
    farNext.nextOffset = 4096;
    ImageChunk damaged = a;
    damaged.crc = 0x12345678;
    ImageChunk longNames = Chunk(MakeBlockId(0x24, 4), "NNNNNNNNNNNNNNNN", kSeedData);
    longNames.version = "VVVVVVVVVVVVVVVV";
    longNames.time = "TTTTTTTTTTTTTTTT";
    ImageChunk padded = boot;
    padded.padding = 64;

    std::vector<ImageChunk> sixteen = {Chunk(0x424F4F54, "boot", 0)};
    for (int i = 1; i < 16; ++i)
        sixteen.push_back(Chunk(MakeBlockId(static_cast<uint8_t>(0x30 + i), 0), "b", 0));
    std::vector<ImageChunk> seventeen = sixteen;
    seventeen.push_back(Chunk(MakeBlockId(0x50, 0), "c", 0));

    std::vector<uint8_t> cut = BuildImage({boot, a});
    cut.resize(cut.size() - 20);

    const std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds = {
        {"ordinary.bin", BuildImage({boot, a, key, b})},
        {"key-only.bin", BuildImage({Chunk(kKeyBlockId, "CASKEY", 64)})},
        {"hidden-rows.bin",
         BuildImage({Chunk(MakeBlockId(0x05, 0), "boot", kSeedData), a, hidden, b})},
        {"no-checksum.bin", BuildImage({boot, unchecked})},
        {"chain-ends-early.bin", BuildImage({padded, a, farNext})},
        {"long-names.bin", BuildImage({boot, longNames})},
        {"sixteen-chunks.bin", BuildImage(sixteen)},
        {"seventeen-chunks.bin", BuildImage(seventeen)},
        {"bad-checksum.bin", BuildImage({boot, damaged})},
        {"cut-short.bin", cut},
    };
    for (const auto& [name, bytes] : seeds) {
        if (!WriteFileBytes(folder + "/" + name, bytes)) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
            return 1;
        }
    }
    return 0;
}
