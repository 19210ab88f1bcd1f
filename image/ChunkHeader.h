#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/BigEndian.h"

// The 128-byte chunk header. Image chunks begin with it, and the receiver describes its own
// blocks in records of the same layout. Integers are 32-bit, most significant byte first.
inline constexpr uint32_t kChunkHeaderSize = 128;
// The four words (id, length, nextOffset, crc); a chunk's length counts the bytes after them.
inline constexpr uint32_t kChunkWordsSize = 16;
inline constexpr uint32_t kChunkTextSize = 16;  // name, version and time, NUL-terminated
inline constexpr uint32_t kChunkNameOffset = 16;
inline constexpr uint32_t kChunkVersionOffset = 32;
inline constexpr uint32_t kChunkTimeOffset = 48;

// "NCRC" in the crc field: the chunk carries no checksum.
inline constexpr uint32_t kNoChecksum = 0x4E435243u;

// Block ids: from the second chunk on, the top byte and the second byte add up to 255.
inline constexpr uint32_t kKeyBlockId = 0x08F79990u;  // the key block
inline constexpr uint32_t kKeyIdFamily = 0x08F7u;     // upper 16 bits of a key-only image's chunk
inline constexpr uint32_t kHiddenIdFamily = 0x05FAu;  // never offered for loading on its own

constexpr uint32_t IdFamily(uint32_t id) {
    return id >> 16;
}

// Byte 1 of an id is the complement of byte 0.
constexpr bool IdIsWellFormed(uint32_t id) {
    return (id >> 24) + ((id >> 16) & 0xFFu) == 255u;
}

// An id of the given kind (its top byte) with its complement in the second byte.
constexpr uint32_t MakeBlockId(uint8_t kind, uint16_t low) {
    return (uint32_t{kind} << 24) | (uint32_t{static_cast<uint8_t>(255u - kind)} << 16) | low;
}

// The four words at the start of a header.
struct ChunkWords {
    uint32_t id = 0;
    uint32_t length = 0;
    uint32_t nextOffset = 0;
    uint32_t crc = 0;
};

inline ChunkWords DecodeChunkWords(const uint8_t* header) {
    return ChunkWords{ReadBigEndian32(header), ReadBigEndian32(header + 4),
                      ReadBigEndian32(header + 8), ReadBigEndian32(header + 12)};
}

// A 16-byte text field up to its first NUL; a field without one gives its 16 bytes and never
// runs on into the next field.
inline std::string TextField(const uint8_t* field) {
    size_t size = 0;
    while (size < kChunkTextSize && field[size] != 0)
        ++size;
    return std::string(reinterpret_cast<const char*>(field), size);
}
