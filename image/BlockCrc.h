#pragma once

#include <array>
#include <cstdint>

// The block checksum of images, frames and dump packets: CRC-32 with polynomial 0x04C11DB7,
// most significant bit first, start 0xFFFFFFFF, no reflection and no final XOR (CRC-32/MPEG-2).
// It goes on the line and into files as four bytes, most significant first.
inline constexpr uint32_t kCrcStart = 0xFFFFFFFFu;
inline constexpr uint32_t kCrcPolynomial = 0x04C11DB7u;

// The bit-serial form; it only fills the table.
constexpr uint32_t BitSerialCrc(uint32_t running, const uint8_t* bytes, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        running ^= static_cast<uint32_t>(bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            running = (running & 0x80000000u) ? (running << 1) ^ kCrcPolynomial : running << 1;
        }
    }
    return running;
}

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    const uint8_t zero = 0;
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = BitSerialCrc(i << 24, &zero, 1);
    return table;
}

// The table is made when the program is built, so no thread ever reads it half-filled.
const std::array<uint32_t, 256>& CrcTable();

// Updates a running checksum with `length` bytes; a length of 0 or less changes nothing.
// Feeding data in pieces, chaining the result, equals one call over the whole.
uint32_t BlockCrc(uint32_t running, const uint8_t* bytes, int32_t length);
