/*
 * Models the receiver's flash as a chain of 128-byte block records, and a download that builds a
 * new layout before the burn commits it. Each record begins with its big-endian id; at byte 8 it
 * holds the big-endian distance to the next record. A download calls StartLayout, then Place, then
 * CommitLayout, in that order. Restart drops any pending layout. The mutex guards flash against
 * readers that use Flash().
 */
#include "sim/Receiver.h"

#include <algorithm>

#include "core/BigEndian.h"

namespace {

constexpr size_t kRecordSize = 128;
constexpr size_t kMaxRecords = 49;  // what fits the receiver's 6400-byte reply

// The 128-byte records of the chunk chain of `bytes` from offset 0.
std::vector<std::vector<uint8_t>> ChainRecords(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> records;
    uint64_t offset = 0;
    // The walk stops at a record that would not fit, an erased header, a zero distance, or 49
    // records. The distance is never zero when the walk goes on, so offsets only grow and the walk
    // always ends.
    while (offset + kRecordSize <= bytes.size() && records.size() < kMaxRecords) {
        const uint8_t* header = bytes.data() + offset;
        if (ReadBigEndian32(header) == 0xFFFFFFFFu) break;  // erased: the chain has ended
        records.emplace_back(header, header + kRecordSize);
        uint32_t next = ReadBigEndian32(header + 8);
        if (next == 0) break;
        offset += next;
    }
    return records;
}

}  // namespace

long BlockOffset(const std::vector<uint8_t>& bytes, uint32_t id) {
    uint64_t offset = 0;
    for (const auto& record : ChainRecords(bytes)) {
        if (ReadBigEndian32(record.data()) == id) return static_cast<long>(offset);
        // Offsets are summed the same way ChainRecords steps. A first record with distance 0x100
        // puts the second record at offset 0x100.
        offset += ReadBigEndian32(record.data() + 8);
    }
    return -1;
}

ReceiverModel::ReceiverModel(const SimOptions& options)
    : initialFlash(options.flash), flash(initialFlash) {}

std::vector<std::vector<uint8_t>> ReceiverModel::BlockRecords() const {
    return ChainRecords(flash);
}

long ReceiverModel::FindBlock(uint32_t id) const {
    return BlockOffset(flash, id);
}

void ReceiverModel::StartLayout(uint32_t start) {
    layout.assign(flash.size(), 0xFF);
    // Bytes before `start` are kept from the current flash, clamped to its size. Everything after
    // them reads as erased 0xFF.
    std::copy_n(flash.begin(), std::min<size_t>(start, flash.size()), layout.begin());
    layoutStarted = true;
    position = start;
    layoutEnd = start;
}

bool ReceiverModel::Place(const std::vector<uint8_t>& bytes, uint64_t at, uint64_t advance) {
    // The layout never grows: bytes that would end past the current flash size are refused.
    if (!layoutStarted || at + bytes.size() > layout.size()) return false;
    std::copy(bytes.begin(), bytes.end(), layout.begin() + static_cast<long>(at));
    layoutEnd = std::max(layoutEnd, at + bytes.size());
    // `advance` can differ from the number of bytes placed, so the next position need not follow
    // the data.
    position = at + advance;
    return true;
}

void ReceiverModel::CommitLayout() {
    if (!layoutStarted) return;
    // Only the swap into flash is locked. The layout belongs to the simulator thread alone.
    std::lock_guard lock(mutex);
    flash = layout;
    layoutStarted = false;
}

void ReceiverModel::Restart(bool fresh) {
    std::lock_guard lock(mutex);
    if (fresh) flash = initialFlash;
    layoutStarted = false;
    layout.clear();
}

std::vector<uint8_t> ReceiverModel::Flash() const {
    std::lock_guard lock(mutex);
    return flash;
}
