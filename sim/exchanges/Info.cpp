/*
 * Registers "version\r", which sends a 2-byte big-endian length, a body, then a 4-byte checksum
 * over the body. The body is the flash type byte, the slave status byte, then every block record
 * from the model. The InfoReply faults resize the body, flip one checksum bit or reverse the
 * checksum's byte order. The noAnswer option skips a reply.
 */
#include "sim/exchanges/Info.h"

#include <string>

#include "core/BigEndian.h"
#include "image/BlockCrc.h"
#include "sim/Console.h"

namespace {

std::string InfoReply(Console& console) {
    const SimOptions& options = console.Options();
    using Fault = DownloadFaults::InfoReply;
    Fault fault = options.download.infoReply;
    std::string body;
    body.push_back(static_cast<char>(options.flashType));
    body.push_back(static_cast<char>(options.slaveStatus));
    for (const auto& record : console.Model().BlockRecords()) {
        body.append(record.begin(), record.end());
    }
    // TooLong pads with zeros to 6402 bytes, and TooShort cuts the body to 102. The length prefix
    // and the checksum follow the resized body.
    if (fault == Fault::TooLong) body.resize(6402, '\0');
    if (fault == Fault::TooShort) body.resize(2 + 100);
    uint32_t crc = BlockCrc(kCrcStart, reinterpret_cast<const uint8_t*>(body.data()),
                            static_cast<int32_t>(body.size()));
    if (fault == Fault::WrongChecksum) crc ^= 0x00010000u;
    uint8_t crcBytes[4];
    WriteBigEndian32(crcBytes, crc);
    std::string reply;
    // High byte first; for example, a 102-byte body gives 0x00 0x66.
    reply.push_back(static_cast<char>(body.size() >> 8));
    reply.push_back(static_cast<char>(body.size() & 0xFF));
    reply += body;
    if (fault == Fault::LittleEndianChecksum) {
        for (int i = 3; i >= 0; --i)
            reply.push_back(static_cast<char>(crcBytes[i]));
    } else {
        reply.append(reinterpret_cast<const char*>(crcBytes), 4);
    }
    return reply;
}

}  // namespace

void AddInfoExchange(Console& console) {
    console.AddCommand("version\r", [&console] {
        // Once guards the silence, so the first such request goes unanswered and later ones are
        // answered.
        if (console.Options().download.noAnswer == "version" && console.Once("silent version")) {
            return;
        }
        console.Send(InfoReply(console));
    });
}
