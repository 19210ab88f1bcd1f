#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/ChunkHeader.h"
#include "image/ImageBuilder.h"

// Block ids of the test images. The boot chunk's id may be anything; the others pair a top
// byte with its complement.
inline constexpr uint32_t kBootId = 0x424F4F54;  // "BOOT", not a paired id
inline constexpr uint32_t kIdA = MakeBlockId(0x21, 0x0001);
inline constexpr uint32_t kIdB = MakeBlockId(0x22, 0x0002);
inline constexpr uint32_t kHiddenId = MakeBlockId(0x05, 0x0001);  // 0x05FA0001

// A chunk with `dataSize` bytes of block data.
inline ImageChunk Chunk(uint32_t id, std::string name, size_t dataSize = 40) {
    ImageChunk chunk;
    chunk.id = id;
    chunk.name = std::move(name);
    chunk.version = "v1.0";
    chunk.time = "2024-01-01";
    chunk.data = PatternData(dataSize, id);
    return chunk;
}

// A folder of image files for one test, removed with it.
class ImageDir {
  public:
    ImageDir() {
        std::random_device random;
        std::uniform_int_distribution<unsigned> digits(0, 999999);
        for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() /
                             ("images-" + std::to_string(digits(random)));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) root_ = candidate;
        }
    }
    ~ImageDir() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ImageDir(const ImageDir&) = delete;
    ImageDir& operator=(const ImageDir&) = delete;

    std::string Path(const std::string& name) const { return (root_ / name).string(); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        WriteFileBytes(Path(name), bytes);
        return Path(name);
    }
    std::string Write(const std::string& name, const std::vector<ImageChunk>& chunks) const {
        return Write(name, BuildImage(chunks));
    }

  private:
    std::filesystem::path root_;
};
