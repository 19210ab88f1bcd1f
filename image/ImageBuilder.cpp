/*
 * Lays out test images chunk by chunk in one growing byte vector, then writes each chunk's
 * checksum word in a second pass once every byte is in place. Overrides in ImageChunk let a chunk
 * overlap its predecessor, leave a gap, or carry a wrong length, offset or checksum. PatternData
 * gives repeatable filler bytes for chunk data, and WriteFileBytes stores the result.
 */
#include "image/ImageBuilder.h"

#include <algorithm>
#include <fstream>

#include "image/BlockCrc.h"
#include "image/ChunkHeader.h"

namespace {

// The header bytes after the four 32-bit words (id, length, nextOffset, checksum); the default
// length counts them along with the data.
constexpr uint32_t kTextAndReserved = kChunkHeaderSize - kChunkWordsSize;

uint32_t DefaultLength(const ImageChunk& chunk) {
    return kTextAndReserved + static_cast<uint32_t>(chunk.data.size());
}

// Copies at most kChunkTextSize bytes; the header starts zeroed, so shorter text is NUL-padded and
// text of full size has no NUL.
void PutText(std::vector<uint8_t>& header, uint32_t offset, const std::string& text) {
    const size_t size = std::min<size_t>(text.size(), kChunkTextSize);
    std::copy_n(text.begin(), size, header.begin() + offset);
}

}  // namespace

std::vector<uint8_t> BuildImage(const std::vector<ImageChunk>& chunks) {
    std::vector<uint8_t> image;
    std::vector<size_t> starts;
    size_t start = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const ImageChunk& chunk = chunks[i];
        // Example: 100 data bytes and padding 4 give length 112 + 100 = 212 and nextOffset 16 +
        // 212 + 4 = 232, which is exactly where the next chunk starts.
        const uint32_t length = chunk.length.value_or(DefaultLength(chunk));
        const bool last = i + 1 == chunks.size();
        const uint32_t nextOffset =
            chunk.nextOffset.value_or(last ? 0u : kChunkWordsSize + length + chunk.padding);

        std::vector<uint8_t> bytes(kChunkHeaderSize, 0);
        WriteBigEndian32(bytes.data(), chunk.id);
        WriteBigEndian32(bytes.data() + 4, length);
        WriteBigEndian32(bytes.data() + 8, nextOffset);
        PutText(bytes, kChunkNameOffset, chunk.name);
        PutText(bytes, kChunkVersionOffset, chunk.version);
        PutText(bytes, kChunkTimeOffset, chunk.time);
        bytes.insert(bytes.end(), chunk.data.begin(), chunk.data.end());

        const size_t end = start + bytes.size() + chunk.padding;
        // The image only grows, so a chunk placed by a small nextOffset overwrites bytes of the
        // chunks before it.
        if (image.size() < end) image.resize(end, 0);
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<ptrdiff_t>(start));
        starts.push_back(start);
        // A nextOffset forced to 0 on a chunk that is not last still places the next chunk right
        // after this one's padding.
        start = nextOffset != 0 ? start + nextOffset : end;
    }
    // Checksums last, over the bytes as the file holds them, and the later chunks first: a
    // chunk placed inside its predecessor's body is part of what that one covers.
    for (size_t i = chunks.size(); i-- > 0;) {
        const ImageChunk& chunk = chunks[i];
        uint8_t* header = image.data() + starts[i];
        uint32_t crc = kNoChecksum;
        if (!chunk.noChecksum) {
            const size_t bodyStart = starts[i] + kChunkWordsSize;
            // The stored length is clipped to the file's end, so a length overridden past the end
            // checksums only the bytes that exist.
            const size_t covered =
                std::min<size_t>(ReadBigEndian32(header + 4), image.size() - bodyStart);
            crc = chunk.crc.value_or(
                BlockCrc(kCrcStart, image.data() + bodyStart, static_cast<int32_t>(covered)));
        }
        WriteBigEndian32(header + 12, crc);
    }
    return image;
}

std::vector<uint8_t> PatternData(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint8_t& byte : data) {
        // A linear congruential step; the byte is taken from bits 16 to 23 of the state.
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return data;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // True only when the file opened and the whole write went through.
    return static_cast<bool>(out);
}
