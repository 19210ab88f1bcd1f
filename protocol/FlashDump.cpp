#include "protocol/FlashDump.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/BigEndian.h"
#include "core/Progress.h"
#include "core/RunState.h"
#include "image/BlockCrc.h"
#include "protocol/Exchange.h"
#include "protocol/Polls.h"

using namespace std::chrono_literals;

namespace {

constexpr int kHeadBytes = 12;  // enough to tell a blank packet from data
constexpr int kCrcBytes = 4;
// Refusals in a row after which the dump gives up on the receiver.
constexpr int kMostRefusals = 16;
// A dump that takes no new block for this long is over: the receiver sends nothing useful.
constexpr std::chrono::seconds kMostWithoutProgress{30};
// After a packet header that cannot be true, what follows it is thrown away until the line has
// been quiet this long, or this much of it has gone: the receiver's next packet starts clean.
constexpr std::chrono::milliseconds kQuietGap{20};
constexpr int kMostDiscarded = 4 * 1024;

// Room for a whole block and its checksum.
using PacketBuffer = std::array<uint8_t, kDumpBlockSize + kCrcBytes>;

uint32_t BlankChecksum() {
    return BlockCrc(kCrcStart, reinterpret_cast<const uint8_t*>(kBlankMarker.data()),
                    static_cast<int32_t>(kBlankMarker.size()));
}

// Throws away what the receiver sends after a header that cannot be true (a length beyond any
// block, noise), until the line is quiet or a packet's worth is gone. Never reads the length
// the header announced: that may be 2 GiB of noise.
void DiscardUntilQuiet(RunState& run) {
    const int quietPolls = static_cast<int>(kQuietGap / run.port.NominalPoll());
    uint8_t scratch[256];
    for (int discarded = 0; discarded < kMostDiscarded;) {
        const int got = run.port.ReadEachWithin(scratch, 1, quietPolls);
        if (got == 0) return;
        discarded += got;
        discarded += run.port.Read(scratch, sizeof scratch);
    }
}

// Receives the payload of a packet of `length` bytes. True when it is a good blank or data
// packet; `blank` tells which. A length no block has is refused at once, without reading it.
bool ReceivePayload(RunState& run, uint32_t length, PacketBuffer& packet, bool& blank) {
    SerialPort& port = run.port;
    blank = false;
    if (length > kDumpBlockSize) {
        DiscardUntilQuiet(run);
        return false;
    }
    uint64_t onLine = static_cast<uint64_t>(length) + kCrcBytes;
    int head = static_cast<int>(std::min<uint64_t>(kHeadBytes, onLine));
    if (port.ReadEachWithin(packet.data(), head, kReplyPolls) < head) return false;
    if (head == kHeadBytes && std::memcmp(packet.data(), kBlankMarker.data(), 8) == 0) {
        blank = true;
        return ReadBigEndian32(packet.data() + 8) == BlankChecksum();
    }
    if (head == kHeadBytes) {
        int rest = static_cast<int>(length) - kHeadBytes;
        if (rest > 0 && port.ReadEachWithin(packet.data() + kHeadBytes, rest, kReplyPolls) < rest) {
            return false;
        }
        run.Pause(10ms);
        // A packet of 8 to 11 bytes has part of its checksum among the first 12 bytes.
        int crcGot = kHeadBytes - static_cast<int>(std::min<uint32_t>(length, kHeadBytes));
        int crcLeft = kCrcBytes - crcGot;
        if (crcLeft > 0 &&
            port.ReadEachWithin(packet.data() + length + crcGot, crcLeft, kReplyPolls) < crcLeft) {
            return false;
        }
    }
    uint32_t expected = ReadBigEndian32(packet.data() + length);
    return BlockCrc(kCrcStart, packet.data(), static_cast<int32_t>(length)) == expected;
}

// The read's failure message, with what it adds for the operator.
StageResult ReadFailure(RunState& run, const FlashRead& read, FailureKind kind,
                        std::string_view what) {
    std::string text = std::string(read.failureStart) + ", " + std::string(what);
    return run.FailWithMessage(kind, std::move(text), NoticeLevel::Stop,
                               read.details ? read.details() : std::string());
}

// The line failed the read. The operator is told, unless the operator ended it (Cancel closes
// the port) or the job was told to stop: then nobody is waiting for the news.
StageResult LineError(RunState& run, const FlashRead& read, std::string_view what) {
    if (run.stop.Requested() || !run.port.IsOpen()) return StageResult::Stopped();
    return ReadFailure(run, read, FailureKind::NoAnswer, what);
}

StageResult ReceiverSilent(RunState& run, const FlashRead& read) {
    return LineError(run, read, "the receiver stopped answering!");
}

StageResult PortWriteError(RunState& run, const FlashRead& read) {
    return LineError(run, read, "can not write to the serial port!");
}

// The dump's file could not be written: the operator hears why, and what became of the file.
StageResult WriteFileError(RunState& run, const std::string& why) {
    std::string details = why;
    if (const std::string left = DumpLeftAlone(run); !left.empty())
        details += (details.empty() ? "" : "\n") + left;
    return run.FailWithMessage(FailureKind::File, "Write file error!", NoticeLevel::Stop,
                               std::move(details));
}

}  // namespace

std::string DumpLeftAlone(const RunState& run) {
    const std::string& path = run.source.filePath;
    if (path.empty()) return {};
    return PathExists(path) ? "Nothing was saved: " + path + " is as it was."
                            : "Nothing was saved: " + path + " was not made.";
}

std::array<uint8_t, 9> DumpReply(bool accepted, uint32_t block) {
    std::array<uint8_t, 9> reply{};
    reply[0] = accepted ? 'O' : 'E';
    WriteBigEndian32(&reply[1], block);
    WriteBigEndian32(&reply[5], BlockCrc(kCrcStart, reply.data(), 5));
    return reply;
}

StageResult ReceiveFlash(RunState& run, const FlashRead& read) {
    SerialPort& port = run.port;
    port.Drain();
    // "dump\r": the receiver answers the size of what it sends, then sends it.
    Command dump;
    dump.name = "dump";
    dump.pieces = {"dump", "\r"};
    dump.answerLength = 4;
    dump.answerPolls = kComtestEchoPolls;
    const Exchanged started = Exchange(run, dump);
    if (!started) return ReceiverSilent(run, read);
    const uint32_t total = ReadBigEndian32(started.answer.data());
    port.Drain();
    if (read.start) {
        if (StageResult taken = read.start(total); !taken) return taken;
    }

    // Every block below the total must have come before the read is whole: blocks may come in
    // any order, and a block that never came is a hole in what was read.
    const uint64_t blockCount =
        (static_cast<uint64_t>(total) + kDumpBlockSize - 1) / kDumpBlockSize;
    std::vector<bool> complete(blockCount, false);
    uint64_t missing = blockCount;
    uint64_t done = 0;
    int shownPercent = 0;
    int refusals = 0;  // in a row, since the last packet that was taken
    auto progressAt = std::chrono::steady_clock::now();
    PacketBuffer packet{};

    while (missing > 0) {
        if (run.stop.Requested()) return StageResult::Stopped();
        // A receiver that keeps sending, but nothing that fills the read, would be asked for
        // ever.
        if (std::chrono::steady_clock::now() - progressAt > kMostWithoutProgress) {
            return ReadFailure(
                run, read, FailureKind::BadReply,
                "no new block for " + std::to_string(kMostWithoutProgress.count()) + " seconds!");
        }
        packet.fill(0);
        if (port.Write("H", 1) != 1) return PortWriteError(run, read);
        uint8_t header[8];
        if (!port.ReadCounted(header, 4, kReplyPolls)) return ReceiverSilent(run, read);
        if (!port.ReadCounted(header + 4, 4, kReplyPolls)) return ReceiverSilent(run, read);
        const uint32_t block = ReadBigEndian32(header);
        const uint32_t length = ReadBigEndian32(header + 4);

        bool blank = false;
        bool good = ReceivePayload(run, length, packet, blank);
        const uint64_t offset = static_cast<uint64_t>(block) * kDumpBlockSize;
        // A packet must cover its whole block, and the last block may run past the end of
        // the flash; anything else would leave a hole in the read or land outside it.
        const uint64_t blockLength =
            block < blockCount ? std::min<uint64_t>(kDumpBlockSize, total - offset) : 0;
        bool fits = block < blockCount && length <= kDumpBlockSize && length >= blockLength;
        bool accepted = good && fits;
        if (accepted) {
            if (blank) std::fill_n(packet.begin(), length, uint8_t{0xFF});
            if (read.take) {
                StageResult taken =
                    read.take(packet.data(), static_cast<size_t>(blockLength), offset);
                if (!taken) return taken;
            }
            if (!complete[block]) {
                complete[block] = true;
                progressAt = std::chrono::steady_clock::now();
                --missing;
                done += blockLength;
                run.bytesDone = done;
                ShowProgress(run.observer, read.progress, done, total, ProgressRule::OnChange,
                             shownPercent);
            }
            refusals = 0;
        } else {
            ++refusals;
        }
        // A header no packet can have (a length beyond a block, a block beyond the flash).
        const bool senseless = length > kDumpBlockSize || block >= blockCount;
        auto reply = DumpReply(accepted, block);
        if (port.Write(reply.data(), static_cast<int>(reply.size())) != 9) {
            return PortWriteError(run, read);
        }
        // A block that never comes whole (a failing flash cell, a line that spoils the same
        // bytes every time), or a receiver that sends noise, would be asked for ever.
        if (refusals >= kMostRefusals) {
            if (senseless) {
                return ReadFailure(run, read, FailureKind::BadReply,
                                   "the receiver sends packets that make no sense!");
            }
            return ReadFailure(run, read, FailureKind::Refused,
                               "block " + std::to_string(block) + " failed " +
                                   std::to_string(refusals) + " times!");
        }
    }
    return StageResult::Done();
}

StageResult ReceiveFlashDump(RunState& run, DumpFile& target) {
    // Whatever way the dump ends but the whole one, its file goes with it.
    DumpFile file = std::move(target);
    if (!file.Valid()) return WriteFileError(run, "the dump file is not open");
    FlashRead read;
    read.take = [&run, &file](const uint8_t* bytes, size_t length, uint64_t offset) {
        std::string why;
        if (!file.WriteAt(bytes, length, offset, why)) return WriteFileError(run, why);
        return StageResult::Done();
    };
    read.details = [&run] { return DumpLeftAlone(run); };
    if (StageResult dumped = ReceiveFlash(run, read); !dumped) return dumped;
    std::string why;
    if (!file.Commit(why)) return WriteFileError(run, why);
    return StageResult::Done();
}

StageResult DumpFlash(RunState& run, DumpFile& target) {
    StartTransferProgress(run);
    run.observer.OnStage(StageEvent{Stage::Dump, StageStep::Started, {}, {}});
    if (StageResult dumped = ReceiveFlashDump(run, target); !dumped) return dumped;
    run.observer.OnStage(StageEvent{Stage::Dump, StageStep::Succeeded, {}, {}});
    return StageResult::Done();
}
