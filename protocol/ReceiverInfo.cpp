/*
 * Asks the receiver for "version\r", reads a two-byte length, that many body bytes and a four-byte
 * checksum, then TakeInformationReply checks them, maps the flash type to a size, parses the
 * 128-byte block records and decides whether the chosen image may go in. The results land in the
 * run's reply, flashSize, slaveDamaged and receiverBlocks. CollectReceiverInfo wraps this as a
 * stage, adding the damaged-slave rule and building the upgrade plan for an image that is not
 * whole.
 */
#include "protocol/ReceiverInfo.h"

#include <array>
#include <chrono>
#include <cstring>

#include "core/BigEndian.h"
#include "image/BlockCrc.h"
#include "image/ChunkHeader.h"
#include "image/ImageFile.h"
#include "protocol/Exchange.h"
#include "protocol/Polls.h"
#include "protocol/UpgradePlan.h"

using namespace std::chrono_literals;

namespace {

// The name, version and time fields of a block record are 16 bytes each.
constexpr int kTextSize = 16;

// Copies exactly 16 bytes and adds no NUL, so a field may be unterminated; that is why the readers
// below bound it with strnlen.
void CopyText(char (&field)[kTextSize], const uint8_t* bytes) {
    std::memcpy(field, bytes, kTextSize);
}

}  // namespace

// The type byte maps to 0x80000, 0x100000 or 0x200000 bytes; any other value gives 0, which
// TakeInformationReply refuses.
uint32_t FlashSizeForType(uint8_t flashType) {
    switch (flashType) {
        case 1:
        case 2:
        case 7:
        case 10: return 0x80000;
        case 3:
        case 4:
        case 8:
        case 9:
        case 11:
        case 13: return 0x100000;
        case 5:
        case 6:
        case 12:
        case 14:
        case 15:
        case 16:
        case 28: return 0x200000;
        default: return 0;
    }
}

// Two 16-byte fields with no NUL are compared over all 16 bytes and no further.
int VersionsEqual(const char* first, const char* second) {
    // A field may fill all 16 bytes without a NUL; it never runs on past them.
    return strnlen(first, kTextSize) == strnlen(second, kTextSize) &&
                   std::strncmp(first, second, kTextSize) == 0
               ? 1
               : 0;
}

bool MainChipIsR7406F(const char* version) {
    return std::strncmp(version, "R7406F", 6) == 0 && strnlen(version, kTextSize) >= 6;
}

std::vector<ReceiverBlock> ParseBlockRecords(const uint8_t* body, int length) {
    // A trailing partial record is dropped: a body of 302 bytes gives 300 bytes of records, that
    // is 2 rows, and 44 bytes are left unread.
    std::vector<ReceiverBlock> rows(static_cast<size_t>(length / kBlockRecordSize));
    for (size_t i = 0; i < rows.size(); ++i) {
        // A receiver describes its blocks in records laid out as an image's chunk headers.
        const uint8_t* record = body + i * kBlockRecordSize;
        const ChunkWords words = DecodeChunkWords(record);
        ReceiverBlock& row = rows[i];
        row.id = words.id;
        row.length = words.length;
        row.nextOffset = words.nextOffset;
        row.crc = words.crc;
        CopyText(row.name, record + kChunkNameOffset);
        CopyText(row.version, record + kChunkVersionOffset);
        CopyText(row.time, record + kChunkTimeOffset);
    }
    return rows;
}

StageResult RequestReceiverInfo(RunState& run) {
    SerialPort& port = run.port;
    port.Drain();
    Command version;
    version.name = "version";
    version.pieces = {"version\r"};
    version.beforeAnswer = 1000ms;
    version.answerLength = 2;  // the length of the reply that follows
    const Exchanged asked = Exchange(run, version);
    if (asked.status == ExchangeStatus::Stopped) return StageResult::Stopped();
    if (!asked) return run.Fail(asked.failure);

    std::array<uint8_t, kInfoReplyLimit> body{};
    uint8_t word[4];
    // The two answer bytes form a big-endian length from 0 to 65535; a length that is too short is
    // only refused after the body has been read, in TakeInformationReply.
    const int length = asked.answer[0] * 256 + asked.answer[1];
    // Longer than any receiver's reply would overrun the buffer; shorter than one record leaves
    // no boot block to compare versions with.
    if (length > kInfoReplyLimit)
        return run.FailWithMessage(FailureKind::BadReply, "STB information transfer error");
    if (!run.Pause(500ms)) return StageResult::Stopped();
    if (!port.ReadCounted(body.data(), length, kReplyPolls) ||
        !port.ReadCounted(word, 4, kReplyPolls)) {
        return run.Fail(FailureKind::NoAnswer, "The receiver's information reply was cut short.");
    }
    return TakeInformationReply(run, body.data(), length, ReadBigEndian32(word));
}

StageResult TakeInformationReply(RunState& run, const uint8_t* body, int length, uint32_t crc) {
    // The range is checked before the checksum, so BlockCrc never runs past the body.
    if (length < kInfoReplyShortest || length > kInfoReplyLimit ||
        BlockCrc(kCrcStart, body, length) != crc) {
        return run.FailWithMessage(FailureKind::BadReply, "STB information transfer error");
    }
    const uint32_t flashSize = FlashSizeForType(body[0]);
    // The reply is stored before the flash type is judged, so even an unknown type leaves it
    // recorded in the run.
    run.reply = InformationReply{true, body[0], flashSize, body[1],
                                 ParseBlockRecords(body + 2, length - 2)};
    if (flashSize == 0)
        return run.FailWithMessage(FailureKind::Incompatible, "STB flash type unknown");
    run.flashSize = flashSize;
    run.slaveDamaged = body[1];
    run.receiverBlocks = run.reply.blocks;

    char imageVersion[kTextSize] = {};
    if (!CopyFromImage(run, kChunkVersionOffset, kTextSize,
                       reinterpret_cast<uint8_t*>(imageVersion))) {
        return run.Fail(FailureKind::File, "The image's version could not be read.");
    }
    // The whole image goes from flash offset 0: the flash must hold all of it.
    if (run.wholeImage == 1 && run.image && run.image->size() > flashSize) {
        return run.FailWithMessage(FailureKind::Incompatible,
                                   "The image is larger than the STB flash");
    }

    // A key-only image goes into any receiver.
    if (run.source.keyOnlyImage) return StageResult::Done();
    // Row 0 always exists here, because a body of at least 130 bytes yields at least one record.
    const char* receiverVersion = run.receiverBlocks[0].version;
    if (VersionsEqual(receiverVersion, imageVersion)) return StageResult::Done();
    // A version mismatch is allowed only for a whole image, and only when both versions agree on
    // whether they start with "R7406F".
    if (run.wholeImage != 1)
        return run.FailWithMessage(FailureKind::Incompatible, "STB version is not compatible");
    // The whole image may change the version, but never the main chip it was built for.
    if (MainChipIsR7406F(receiverVersion) != MainChipIsR7406F(imageVersion))
        return run.FailWithMessage(FailureKind::Incompatible, "main chip is not compatible");
    return StageResult::Done();
}

StageResult CollectReceiverInfo(RunState& run) {
    run.observer.OnStage(StageEvent{Stage::ReceiverInfo, StageStep::Started, {}, {}});
    if (StageResult done = RequestReceiverInfo(run); !done) return done;
    // With the slave reported damaged and a block selected, anything but a whole image gets a
    // warning notice and fails. A whole image passes with no plan. A damaged slave with
    // selectedBlock 0 falls to the branch below.
    if (run.slaveDamaged != 0 && run.source.selectedBlock != 0) {
        if (run.wholeImage != 1) {
            run.observer.OnNotice(Notice{"Slave data has been destroyed, need upgrade all code!",
                                         std::string(kApplicationName),
                                         NoticeLevel::Warning,
                                         MessageOwner::Application,
                                         {}});
            return run.Fail(FailureKind::Incompatible,
                            "Slave data has been destroyed, need upgrade all code!");
        }
    } else if (run.wholeImage == 0) {
        if (StageResult done = BuildPlan(run); !done) return done;
    }
    if (!run.Pause(500ms)) return StageResult::Stopped();
    run.observer.OnStage(StageEvent{Stage::ReceiverInfo, StageStep::Succeeded, {}, {}});
    if (!run.Pause(500ms)) return StageResult::Stopped();
    return StageResult::Done();
}
