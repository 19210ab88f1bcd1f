// sample-image: writes a small image for demonstrations, and the older flash of a receiver
// that takes it. Not part of the product.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"

namespace {

// A boot chunk, two code blocks and the key block, as a receiver's software release has them.
std::vector<ImageChunk> Release(uint32_t seed, size_t codeSize) {
    auto chunk = [seed](uint32_t id, const char* name, size_t size) {
        ImageChunk c;
        c.id = id;
        c.name = name;
        c.version = "DEMO-1.0";
        c.time = "2007-03-01";
        c.data = PatternData(size, id + seed);
        return c;
    };
    ImageChunk boot = chunk(0x424F4F54, "boot", 16 * 1024 - 128);
    boot.nextOffset = 0x10000;  // the boot region of the receiver's flash
    return {boot, chunk(MakeBlockId(0x21, 1), "main", codeSize),
            chunk(MakeBlockId(0x22, 2), "data", codeSize / 4), chunk(kKeyBlockId, "key", 256)};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Write a sample image, or the flash of a receiver that takes it"};
    app.set_version_flag("--version", "sample-image " KEYUPGRADE_VERSION);
    std::string output;
    bool receiver = false;
    size_t codeSize = 96 * 1024;
    app.add_option("OUTPUT", output, "File to write")->required();
    app.add_flag("--receiver", receiver, "Write the receiver's older flash instead");
    app.add_option("--code-size", codeSize, "Bytes of the main code block")->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    auto bytes = BuildImage(Release(receiver ? 0 : 1, codeSize));
    if (!WriteFileBytes(output, bytes)) {
        std::fprintf(stderr, "sample-image: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
