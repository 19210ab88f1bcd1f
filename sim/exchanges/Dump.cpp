/*
 * Serves the flash to a host on "dump\r". It first sends the flash size as a big-endian word.
 * Then, for each "H", it sends one packet for the block at order[next]: the block number, the
 * length, the payload (or "BLANKPCK" for an erased block) and a checksum. The host answers with 9
 * bytes: a code, a block number and a checksum over those first five. Only an intact "O" naming
 * the block just sent advances next. Single-shot faults are limited per session through
 * DumpSession::Once.
 */
#include "sim/exchanges/Dump.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <utility>

#include "core/BigEndian.h"
#include "image/BlockCrc.h"
#include "sim/Console.h"

namespace {

constexpr uint32_t kBlock = 1024;

// Four bytes, most significant first.
std::string Word(uint32_t value) {
    std::string bytes(4, '\0');
    WriteBigEndian32(reinterpret_cast<uint8_t*>(bytes.data()), value);
    return bytes;
}

uint32_t Crc(const std::string& bytes) {
    return BlockCrc(kCrcStart, reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<int32_t>(bytes.size()));
}

// One dump in progress, from the flash size to the last accepted packet.
struct DumpSession {
    std::vector<uint32_t> order;
    size_t next = 0;    // position in `order` of the block to send
    int requests = 0;   // "H" seen so far
    std::string reply;  // the 9 reply bytes gathered so far
    bool awaitingReply = false;
    uint32_t sentBlock = 0;  // the block number the last packet carried
    std::set<int> faultsUsed;

    // True only the first time a fault number is used in this session, so a faulted block goes out
    // correctly when sent again.
    bool Once(int fault) { return faultsUsed.insert(fault).second; }
};

std::string Packet(Console& console, DumpSession& session, uint32_t block) {
    const std::vector<uint8_t>& flash = console.Model().flash;
    const DumpFaults& faults = console.Options().dump;
    // For example, with 2500 bytes of flash, block 2 starts at 2048 and carries 452 bytes.
    size_t offset = static_cast<size_t>(block) * kBlock;
    size_t length = std::min<size_t>(kBlock, flash.size() - offset);
    std::string data(flash.begin() + static_cast<long>(offset),
                     flash.begin() + static_cast<long>(offset + length));
    uint32_t number = block;
    int id = static_cast<int>(block);
    // Only a short payload grows; a full 1024-byte block is unchanged.
    if (faults.paddedLastBlock) data.resize(kBlock, '\xFF');
    if (id == faults.shortBlock && session.Once(6)) data.resize(data.size() / 2);
    if (id == faults.oversizeBlock && session.Once(1)) {
        data.resize(2 * kBlock, '\x5A');
    }
    if (id == faults.pastEndBlock && session.Once(2)) {
        // The number lies five blocks past the end, for example 8 for a 3-block flash. sentBlock
        // takes it, so a reply naming 8 still advances.
        number = static_cast<uint32_t>((flash.size() + kBlock - 1) / kBlock + 5);
    }
    session.sentBlock = number;
    std::string header = Word(number) + Word(static_cast<uint32_t>(data.size()));
    // An erased payload is replaced by the marker, but the header keeps the payload's own length
    // rather than the marker's 8.
    bool erased = std::all_of(data.begin(), data.end(), [](char c) { return c == '\xFF'; });
    if (erased && !data.empty()) {
        std::string marker = "BLANKPCK";
        uint32_t crc = Crc(marker);
        if (id == faults.badBlankBlock && session.Once(3)) crc ^= 1;
        // badBlock is not guarded by Once, so that block's checksum is wrong every time it is
        // sent.
        if (id == faults.badBlock) crc ^= 1;
        return header + marker + Word(crc);
    }
    uint32_t crc = Crc(data);
    if (id == faults.corruptBlock && session.Once(4)) crc ^= 0x80000000u;
    if (id == faults.badBlock) crc ^= 1;
    std::string packet = header + data + Word(crc);
    if (id == faults.missingByteBlock && session.Once(5)) {
        // The last payload byte never leaves the receiver, nor does the checksum.
        packet.resize(header.size() + data.size() - 1);
    }
    return packet;
}

// What a receiver with a failing line sends: a header whose length no block has, then bytes.
std::string Noise(uint32_t seed) {
    // The length word is larger than any block. The 512 bytes that follow come from xorshift steps
    // seeded by the request number, so each burst differs.
    std::string noise = Word(0x5A5A0000u + seed) + Word(0x7FFFFFF0u);
    uint32_t state = 2463534242u + seed;
    for (int i = 0; i < 512; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        noise.push_back(static_cast<char>(state));
    }
    return noise;
}

}  // namespace

void AddDumpExchange(Console& console, DumpStats& stats) {
    console.AddCommand("dump\r", [&console, &stats] {
        const SimOptions& options = console.Options();
        const std::vector<uint8_t>& flash = console.Model().flash;
        auto session = std::make_shared<DumpSession>();
        // The block count rounds up. When the flash is empty and no order is given, only the size
        // is sent and no handler is installed.
        uint32_t blocks = static_cast<uint32_t>((flash.size() + kBlock - 1) / kBlock);
        session->order = options.dump.order;
        if (session->order.empty()) {
            session->order.resize(blocks);
            std::iota(session->order.begin(), session->order.end(), 0u);
        }
        ++stats.dumps;
        console.Send(Word(static_cast<uint32_t>(flash.size())));
        if (session->order.empty()) return;
        console.TakeBytes([&console, &stats, session](uint8_t byte) {
            const SimOptions& opts = console.Options();
            if (session->awaitingReply) {
                session->reply.push_back(static_cast<char>(byte));
                if (session->reply.size() < 9) return;
                std::string reply = std::exchange(session->reply, {});
                session->awaitingReply = false;
                // The checksum covers the code and block number, and is compared with reply bytes
                // 5 to 8.
                bool intact = Crc(reply.substr(0, 5)) ==
                              ReadBigEndian32(reinterpret_cast<const uint8_t*>(&reply[5]));
                uint32_t block = ReadBigEndian32(reinterpret_cast<const uint8_t*>(&reply[1]));
                stats.Add({intact ? reply[0] : '?', block});
                // A refused, garbled or mismatched reply leaves next unchanged, so the next "H"
                // sends the same block again.
                if (intact && reply[0] == 'O' && block == session->sentBlock) ++session->next;
                if (session->next == session->order.size()) console.BackToCommands();
                return;
            }
            // Other bytes between replies are dropped.
            if (byte != 'H') return;  // a request is one "H", never echoed
            int request = session->requests++;
            // Every "H" counts, resends included. From silentFromPacket on, nothing is sent and
            // awaitingReply stays false.
            if (opts.dump.silentFromPacket >= 0 && request >= opts.dump.silentFromPacket) return;
            ++stats.packetsSent;
            session->awaitingReply = true;
            // Noise counts as a sent packet and waits for a 9-byte reply like any other.
            if (opts.dump.noiseFromPacket >= 0 && request >= opts.dump.noiseFromPacket) {
                console.Send(Noise(static_cast<uint32_t>(request)));
                return;
            }
            console.Send(Packet(console, *session, session->order[session->next]));
        });
    });
}
