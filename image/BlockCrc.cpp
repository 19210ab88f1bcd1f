/*
 * Computes CRC-32/MPEG-2 byte by byte through a table built at compile time.
 */
#include "image/BlockCrc.h"

namespace {

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[0] == 0 && kCrcTable[1] == kCrcPolynomial);

}  // namespace

const std::array<uint32_t, 256>& CrcTable() {
    return kCrcTable;
}

uint32_t BlockCrc(uint32_t running, const uint8_t* bytes, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        // One table lookup does the work of eight bit-serial steps.
        running = (running << 8) ^ kCrcTable[((running >> 24) ^ bytes[i]) & 0xFFu];
    }
    return running;
}
