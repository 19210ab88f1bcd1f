#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Builds image files for the tests and for the receiver simulator's flash; not part of the
// product. A chunk left at its defaults is a good chunk: the length counts the header's text
// fields and the data, the chunk follows the previous one directly and carries its checksum.
// Each default can be overridden to make a malformed image.
struct ImageChunk {
    uint32_t id = 0;
    std::string name;
    std::string version;
    std::string time;
    std::vector<uint8_t> data;  // the block's bytes after its 128-byte header

    std::optional<uint32_t> length;      // default: 112 + data size
    std::optional<uint32_t> nextOffset;  // default: 16 + length + padding; 0 for the last chunk
    std::optional<uint32_t> crc;         // default: the chunk's checksum
    bool noChecksum = false;             // store the "NCRC" marker in place of a checksum
    uint32_t padding = 0;                // bytes between this chunk's end and the next chunk
};

// The file bytes. Chunk i + 1 is placed nextOffset bytes after chunk i (or right after its
// padding when its nextOffset is 0). Header text longer than 16 bytes is cut to 16 bytes, with
// no NUL.
std::vector<uint8_t> BuildImage(const std::vector<ImageChunk>& chunks);

// `size` bytes of a pattern that differs with `seed`, for block data.
std::vector<uint8_t> PatternData(size_t size, uint32_t seed = 0);

// Writes the bytes to a file; false when it cannot.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
