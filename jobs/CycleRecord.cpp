/*
 * Builds the record kept for each receiver of a cycle from the run's settings, the receiver's
 * report and a summary of the image. SummarizeImage is computed once per cycle and passed to every
 * ComposeRecord call. The helpers turn results into names, list the reported blocks, and spell out
 * paths so the record can be read on another machine.
 */
#include "jobs/CycleRecord.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "core/PortNames.h"
#include "core/RunState.h"
#include "image/BlockCrc.h"
#include "jobs/ReceiverCycle.h"

namespace {

// The receiver's text fields have this fixed size and are passed to PrintableText with it, so they
// need not end in a NUL.
constexpr size_t kTextSize = sizeof(ReceiverBlock::version);

std::string_view ResultName(ReceiverResult result) {
    switch (result) {
        case ReceiverResult::Loaded: return "loaded";
        case ReceiverResult::Dumped: return "dumped";
        case ReceiverResult::Failed: return "failed";
        case ReceiverResult::Cancelled: return "cancelled";
    }
    // Reached only by a value outside the listed enumerators.
    return "failed";
}

// "0x424F4F54 v1.0; 0x21DE0001 v1.2": each block's id and version.
std::string BlockList(const std::vector<ReceiverBlock>& blocks) {
    std::string list;
    for (const ReceiverBlock& block : blocks) {
        char id[16];
        // Eight hex digits with leading zeros plus "0x" and a NUL use 11 of the 16 bytes.
        std::snprintf(id, sizeof id, "0x%08X", block.id);
        if (!list.empty()) list += "; ";
        list += std::string(id) + " " + PrintableText(block.version, kTextSize);
    }
    return list;
}

// The path in full, so that the record still names the file when read elsewhere.
std::string Absolute(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // absolute() does not follow links, and lexically_normal removes "." and ".." as text; on an
    // error, or for an empty path, the path is kept as given.
    return error || path.empty() ? path : absolute.lexically_normal().string();
}

// The device itself, not the link the port directory or the operator named it by.
std::string Device(const std::string& path) {
    std::error_code error;
    std::filesystem::path device = std::filesystem::canonical(path, error);
    // canonical() follows links and needs the path to exist; on an error, or for an empty path,
    // the path is kept as given.
    return error || path.empty() ? path : device.string();
}

}  // namespace

ImageSummary SummarizeImage(const std::string& path, const std::vector<uint8_t>& image) {
    // The size is always set here, because the bytes are in hand.
    ImageSummary summary{Absolute(path), static_cast<int64_t>(image.size()), {}};
    uint32_t crc = kCrcStart;
    // In pieces: the checksum takes a signed 32-bit length.
    constexpr size_t kPiece = 64 * 1024;
    // Example: a 150 KiB image is checksummed as pieces of 64, 64 and 22 KiB, each continuing from
    // the running value.
    for (size_t offset = 0; offset < image.size(); offset += kPiece) {
        const size_t piece = std::min(kPiece, image.size() - offset);
        crc = BlockCrc(crc, image.data() + offset, static_cast<int32_t>(piece));
    }
    summary.crc = CrcText(crc);
    return summary;
}

ReceiverRecord ComposeRecord(const RunState& run, const ReceiverReport& report,
                             const ImageSummary& image, const std::string& host) {
    const SourceChoice& source = run.source;
    const bool upload = source.mode == RunMode::Upload;
    ReceiverRecord record;
    record.started = FormatUtc(report.started);
    record.finished = FormatUtc(report.finished);
    record.host = host;
    // With no name chosen, the port is named from its index plus one.
    record.port = source.portName.empty() ? FormatPortName(source.portIndex + 1) : source.portName;
    record.device = Device(run.portDevice);
    record.mode = upload ? "upload" : "download";
    // An upload records only the output file; the image fields stay empty.
    if (upload) {
        record.output = Absolute(source.filePath);
    } else {
        record.image = image.path;
        record.imageSize = image.size;
        record.imageCrc = image.crc;
        // The upgrade type is recorded only when the chosen index names an entry of the list.
        if (source.typeIndex >= 0 && source.typeIndex < static_cast<int>(source.typeList.size()))
            record.upgradeType = source.typeList[source.typeIndex].text;
    }
    record.result = ResultName(report.result);
    // A cancelled run records its stage, message and kind just as a failed one does.
    if (report.result == ReceiverResult::Failed || report.result == ReceiverResult::Cancelled) {
        record.stage = StageName(report.failure.stage);
        record.message = report.failure.text;
        record.kind = KindName(report.failure.kind);
    } else if (!report.rebootWarning.empty()) {
        // Loaded all the same: no failure, so no kind; the stage and message tell the operator.
        record.stage = StageName(Stage::Reboot);
        record.message = report.rebootWarning;
    }
    // Left unset when the report carries no verification result.
    if (report.verified) record.verified = *report.verified ? "yes" : "no";
    record.bytesSent = static_cast<int64_t>(report.bytesSent);
    record.bytesReceived = static_cast<int64_t>(report.bytesReceived);
    record.seconds = report.seconds;
    const InformationReply& reply = run.reply;
    // Receiver fields are filled only when a reply arrived; a flash size of 0 is left out, and the
    // boot version comes from the first reported block.
    if (reply.received) {
        record.flashType = reply.flashType;
        if (reply.flashSize != 0) record.flashSize = reply.flashSize;
        record.slaveDamaged = reply.slaveDamaged;
        if (!reply.blocks.empty())
            record.bootVersion = PrintableText(reply.blocks[0].version, kTextSize);
        record.blocks = BlockList(reply.blocks);
    }
    return record;
}
