/*
 * Checks BlockCrc against a Boost CRC set up with the same polynomial, start value and bit order.
 * The inputs are one fixed string, random buffers fed whole or in 1024-byte pieces, and lengths of
 * zero or less. It also pins the bytes a CRC produces through WriteBigEndian32 and the first
 * entries of CrcTable.
 */
#include "image/BlockCrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/crc.hpp>
#include <random>
#include <string_view>
#include <vector>

#include "image/ChunkHeader.h"

namespace {

// CRC-32/MPEG-2 as Boost spells it: no reflection, no final XOR.
using ReferenceCrc = boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0, false, false>;

uint32_t CrcOf(std::string_view text, uint32_t start = kCrcStart) {
    return BlockCrc(start, reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<int32_t>(text.size()));
}

TEST(BlockCrc, PublishedCheckValue) {
    EXPECT_EQ(CrcOf("123456789"), 0x0376E6E7u);
}

// WriteBigEndian32 puts the most significant byte first, so bytes[0] holds the top eight bits of
// the CRC.
TEST(BlockCrc, BlankPacketTextGoesOnTheLineAsItsKnownBytes) {
    uint8_t bytes[4] = {};
    WriteBigEndian32(bytes, CrcOf("BLANKPCK"));
    EXPECT_EQ(bytes[0], 0x8F);
    EXPECT_EQ(bytes[1], 0xA5);
    EXPECT_EQ(bytes[2], 0x14);
    EXPECT_EQ(bytes[3], 0x70);
}

TEST(BlockCrc, AgreesWithBoostWholeAndIn1024BytePieces) {
    std::mt19937 random(20240601);
    // Sizes straddle the piece size: 1025 leaves a one-byte last piece, 3072 splits into three
    // full pieces and 5000 ends with a 904-byte piece.
    for (size_t size : {1u, 255u, 1024u, 1025u, 3072u, 5000u}) {
        std::vector<uint8_t> data(size);
        std::generate(data.begin(), data.end(), [&] { return static_cast<uint8_t>(random()); });
        ReferenceCrc reference;
        reference.process_bytes(data.data(), data.size());

        EXPECT_EQ(BlockCrc(kCrcStart, data.data(), static_cast<int32_t>(size)),
                  reference.checksum())
            << size << " bytes at once";
        // Each piece's result becomes the next call's start value, which matches the whole-buffer
        // CRC because no final XOR is applied between calls.
        uint32_t running = kCrcStart;
        for (size_t at = 0; at < size; at += 1024) {
            const size_t piece = std::min<size_t>(1024, size - at);
            running = BlockCrc(running, data.data() + at, static_cast<int32_t>(piece));
        }
        EXPECT_EQ(running, reference.checksum()) << size << " bytes in pieces, the last shorter";
    }
}

TEST(BlockCrc, EmptyAndNegativeLengthsReturnTheStartValue) {
    const uint8_t byte = 0x5A;
    for (uint32_t start : {kCrcStart, 0x12345678u, 0u}) {
        EXPECT_EQ(BlockCrc(start, &byte, 0), start);
        EXPECT_EQ(BlockCrc(start, &byte, -1), start);
        // A null pointer with a negative length shows the data is not touched when the length is
        // not positive.
        EXPECT_EQ(BlockCrc(start, nullptr, -1024), start);
    }
}

TEST(BlockCrc, TableIsReadyFromTheStart) {
    const std::array<uint32_t, 256>& table = CrcTable();
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x04C11DB7u);
}

}  // namespace
