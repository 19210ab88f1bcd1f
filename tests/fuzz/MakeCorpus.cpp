// Writes the fuzzers' seed corpora into the folders given: for the image fuzzer one small image
// for each kind of file the source page meets, for the reply fuzzer one of each kind of reply a
// receiver sends. Run it again when the image format's or the replies' cases change.
#include <cstdio>
#include <string>
#include <vector>

#include "core/BigEndian.h"
#include "image/BlockCrc.h"
#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"
#include "tests/image/ImageFiles.h"

// Seed chunks carry 16 bytes of data unless a case needs other sizes.
constexpr size_t kSeedData = 16;

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& to, const Bytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

Bytes Word(uint32_t value) {
    Bytes bytes(4);
    WriteBigEndian32(bytes.data(), value);
    return bytes;
}

Bytes Crc(const Bytes& bytes) {
    return Word(BlockCrc(kCrcStart, bytes.data(), static_cast<int32_t>(bytes.size())));
}

// One dump packet as the reply fuzzer's receiver sends it: its length, then the packet.
Bytes Packet(uint32_t block, const Bytes& payload, uint32_t length) {
    Bytes packet = Word(block);
    Append(packet, Word(length));
    Append(packet, payload);
    Append(packet, Crc(payload));
    Bytes framed = {static_cast<uint8_t>(packet.size() >> 8), static_cast<uint8_t>(packet.size())};
    Append(framed, packet);
    return framed;
}

// The reply fuzzer's seeds: the first byte chooses the reply (0 information, 1 dump, 2 burn).
std::vector<std::pair<std::string, Bytes>> ReplySeeds() {
    // The receiver's block records for the fuzzer's own image: its three chunk headers.
    std::vector<ImageChunk> chunks = {Chunk(0x424F4F54, "boot", 100),
                                      Chunk(MakeBlockId(0x21, 1), "A", 300),
                                      Chunk(MakeBlockId(0x22, 2), "B", 200)};
    for (auto& chunk : chunks)
        chunk.version = "R7406F-1.0";
    Bytes body = {5, 0};
    for (const ImageChunk& chunk : chunks) {
        const Bytes one = BuildImage({chunk});
        body.insert(body.end(), one.begin(), one.begin() + 128);
    }
    Bytes info = {0, 1, 1, 0, 0, 0, 0};
    Append(info, body);
    Bytes infoWrong = {0, 0x81, 0, 1, 2, 3, 4};
    Append(infoWrong, body);

    Bytes data(1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    const Bytes blank = {'B', 'L', 'A', 'N', 'K', 'P', 'C', 'K'};
    Bytes dump = {1};
    Append(dump, Word(2560));
    Append(dump, Packet(0, data, 1024));
    Append(dump, Packet(1, blank, 1024));
    Append(dump, Packet(2, Bytes(data.begin(), data.begin() + 512), 512));
    Bytes noise = {1};
    Append(noise, Word(4096));
    Append(noise, {0x02, 0x08, 0x5A, 0x5A, 0, 0, 0x7F, 0xFF, 0xFF, 0xF0});
    for (int i = 0; i < 512; ++i)
        noise.push_back(static_cast<uint8_t>(i * 7));

    Bytes burn = {2};
    for (const char* report : {"B0012\r\n", "B 64\r\n\r", "E:0A1B2C\r", "F"})
        burn.insert(burn.end(), report, report + std::string(report).size());
    return {{"information.bin", info},
            {"information-wrong-checksum.bin", infoWrong},
            {"dump.bin", dump},
            {"dump-noise.bin", noise},
            {"burn.bin", burn}};
}

bool WriteAll(const std::string& folder, const std::vector<std::pair<std::string, Bytes>>& seeds) {
    for (const auto& [name, bytes] : seeds) {
        if (!WriteFileBytes(folder + "/" + name, bytes)) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <image corpus folder> <reply corpus folder>\n", argv[0]);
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
    return WriteAll(folder, seeds) && WriteAll(argv[2], ReplySeeds()) ? 0 : 1;
}
