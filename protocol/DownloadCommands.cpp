#include "protocol/DownloadCommands.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>

#include "core/BigEndian.h"
#include "core/Ids.h"
#include "core/Progress.h"
#include "core/RunState.h"
#include "image/BlockCrc.h"
#include "image/ReadOnlyFile.h"
#include "protocol/Polls.h"

using namespace std::chrono_literals;

namespace {

enum class Progress { Plan, WholeImage };

// A command goes in pieces (word, space, number, ...), every byte echoed, 10 ms between the
// pieces; then the receiver answers one byte, 'O' to go on.
int SendCommand(RunState& run, const std::vector<std::string>& pieces,
                std::chrono::milliseconds beforeAnswer) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        if (!run.port.SendEchoed(piece.data(), static_cast<int>(piece.size()), kEchoPolls)) {
            return 0;
        }
        if (!run.Pause(i + 1 < pieces.size() ? 10ms : beforeAnswer)) return 0;
    }
    uint8_t answer = 0;
    return run.port.ReadCounted(&answer, 1, kReplyPolls) && answer == 'O' ? 1 : 0;
}

void ShowProgress(RunState& run, uint64_t done, uint64_t total) {
    if (total == 0) return;
    uint64_t percent = done * 100 / total;
    // A figure past 100 means the totals were wrong: show nothing new rather than nonsense.
    if (percent > 100) percent = 0;
    if (static_cast<int>(percent) > run.progressPercent) {
        run.progressPercent = static_cast<int>(percent);
        ReportProgress(run.display, ids::kTransferBar, ids::kTransferPercent, run.progressPercent);
    }
}

// Sends `data` in frames, each with its checksum and answered 'O' (taken) or 'E' (send it
// once more). A frame and its checksum go in one write, so that a cancel can never fall
// between the two.
int SendFrames(RunState& run, const std::vector<uint8_t>& data, Progress rule) {
    const uint64_t total = data.size();
    uint64_t sent = 0;
    int refusals = 0;
    uint8_t frame[kFrameSize + 4];
    while (sent < total) {
        if (refusals >= 2) return 0;
        int n = static_cast<int>(std::min<uint64_t>(kFrameSize, total - sent));
        std::copy_n(data.begin() + static_cast<long>(sent), n, frame);
        WriteBigEndian32(frame + n, BlockCrc(kCrcStart, frame, n));
        if (run.port.Write(frame, n + 4) != n + 4) return 0;
        run.Pause(10ms);
        uint8_t answer = 0;
        if (!run.port.ReadCounted(&answer, 1, kReplyPolls)) return 0;
        if (answer == 'E') {
            ++refusals;
            continue;
        }
        if (answer != 'O') return 0;
        sent += static_cast<uint64_t>(n);
        run.bytesDone += static_cast<uint64_t>(n);
        refusals = 0;
        if (rule == Progress::Plan) {
            ShowProgress(run, run.bytesDone, run.progressTotal);
        } else {
            ShowProgress(run, sent, total);
        }
    }
    return 1;
}

int OpenImage(RunState& run, ReadOnlyFile& image) {
    if (image.Open(run.page1.filePath)) return 1;
    ShowError(run.display, "Can not open file!", MessageIcon::Stop);
    return 0;
}

// Reads `count` bytes at `offset` of the image. 0 with the operator told why.
int ReadImage(RunState& run, ReadOnlyFile& image, uint64_t offset, uint64_t count,
              std::vector<uint8_t>& data) {
    try {
        data.assign(count, 0);
    } catch (const std::bad_alloc&) {
        ShowError(run.display, "Can not read file, not enough memory!");
        return 0;
    }
    if (image.ReadAt(offset, data.data(), count) != count) {
        ShowError(run.display, "Read file error!", MessageIcon::Stop);
        return 0;
    }
    return 1;
}

// Marks the frames in flight for the operator's cancel, on every way out.
int SendFramesFlagged(RunState& run, const std::vector<uint8_t>& data, Progress rule) {
    run.page2.transferring = 1;
    int result = run.Pause(100ms) ? SendFrames(run, data, rule) : 0;
    run.page2.transferring = 0;
    return result;
}

}  // namespace

int SendAddressCommand(RunState& run) {
    uint32_t address = 0;
    if (run.wholeImage == 1) {
        address = 0;
    } else if (run.page1.keyOnlyImage == 1) {
        address = run.receiverBlocks.empty() ? 0 : run.receiverBlocks[0].nextOffset;
    } else {
        address = run.fileBlocks[0].nextOffset;
    }
    run.port.Drain();
    return SendCommand(run, {"address", " ", std::to_string(address), "\r"}, 10ms);
}

int SendStartAddress(RunState& run) {
    return SendAddressCommand(run) != 0 ? 1 : 0;
}

int MoveBlock(RunState& run, int receiverRow, uint32_t size) {
    const ReceiverBlock& block = run.receiverBlocks[static_cast<size_t>(receiverRow)];
    // Whatever the receiver still says goes first; this always ends with one full wait.
    uint8_t discard[50];
    while (run.port.ReadCounted(discard, 50, kEchoPolls)) {
    }
    if (!SendCommand(run, {"move", " ", std::to_string(block.id), " ", std::to_string(size), "\r"},
                     100ms)) {
        return 0;
    }
    run.bytesDone += uint64_t{block.length} + 16;
    ShowProgress(run, run.bytesDone, run.progressTotal);
    return 1;
}

int TransferBlock(RunState& run, int fileRow) {
    const FileBlock& block = run.fileBlocks[static_cast<size_t>(fileRow)];
    const uint64_t size = uint64_t{block.length} + 16;
    run.port.Drain();
    if (!SendCommand(run, {"transfer", " ", std::to_string(size), "\r"}, 10ms)) return 0;
    // Row 0 goes only for a key-only image, whose one chunk starts the file.
    ReadOnlyFile image;
    std::vector<uint8_t> data;
    if (!OpenImage(run, image)) return 0;
    if (!ReadImage(run, image, fileRow == 0 ? 0 : block.start, size, data)) return 0;
    return SendFramesFlagged(run, data, Progress::Plan);
}

int TransferWholeImage(RunState& run) {
    ReadOnlyFile image;
    if (!OpenImage(run, image)) return 0;
    const uint64_t size = image.Length();
    run.planBytes = size;
    run.port.Drain();
    if (!SendCommand(run, {"transferraw", " ", std::to_string(size), "\r"}, 10ms)) return 0;
    std::vector<uint8_t> data;
    if (!ReadImage(run, image, 0, size, data)) return 0;
    return SendFramesFlagged(run, data, Progress::WholeImage);
}

int DownloadBlocks(RunState& run) {
    IDisplay& display = run.display;
    display.SetControlText(ids::kDownloadLine, "Start downloading");
    StartTransferProgress(run);
    if (run.wholeImage == 1) {
        if (!TransferWholeImage(run)) return 0;
    } else {
        // Row 0 is the receiver's boot block; it stays where it is.
        for (size_t k = 1; k < run.plan.size(); ++k) {
            const PlanStep step = run.plan[k];
            int done = step.kind == PLAN_MOVE ? MoveBlock(run, step.index, step.size)
                                              : TransferBlock(run, step.index);
            if (!done || !run.Pause(100ms)) return 0;
        }
    }
    display.ShowControl(ids::kDownloadDone, true);
    display.ShowControl(ids::kTransferResult, true);
    display.EnableButton(ids::kNext, true);
    return 1;
}
