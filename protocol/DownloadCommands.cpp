#include "protocol/DownloadCommands.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "core/BigEndian.h"
#include "core/Progress.h"
#include "core/RunState.h"
#include "image/BlockCrc.h"
#include "image/ImageFile.h"
#include "protocol/Polls.h"

using namespace std::chrono_literals;

namespace {

enum class Progress { Plan, WholeImage };

// Sends the pieces of a command (word, space, number, ...), every byte echoed, 10 ms between
// the pieces. The last piece is left to the caller.
int SendPieces(RunState& run, const std::vector<std::string>& pieces, const std::string& word) {
    for (const std::string& piece : pieces) {
        if (!run.port.SendEchoed(piece.data(), static_cast<int>(piece.size()), kEchoPolls)) {
            return run.Fail(FailureKind::NoAnswer, "The receiver did not echo \"" + word + "\".");
        }
        if (!run.Pause(10ms)) return 0;
    }
    return 1;
}

// The receiver's one-byte answer to a command: 'O' to go on.
int ReadAnswer(RunState& run, const std::string& word) {
    uint8_t answer = 0;
    if (!run.port.ReadCounted(&answer, 1, kReplyPolls))
        return run.Fail(FailureKind::NoAnswer, "The receiver did not answer \"" + word + "\".");
    if (answer != 'O')
        return run.Fail(FailureKind::Refused, "The receiver refused \"" + word + "\".");
    return 1;
}

// A command goes in pieces, then the receiver answers one byte, 'O' to go on.
int SendCommand(RunState& run, const std::vector<std::string>& pieces,
                std::chrono::milliseconds beforeAnswer) {
    const std::string& word = pieces.front();
    if (!SendPieces(run, {pieces.begin(), pieces.end() - 1}, word)) return 0;
    const std::string& last = pieces.back();
    if (!run.port.SendEchoed(last.data(), static_cast<int>(last.size()), kEchoPolls))
        return run.Fail(FailureKind::NoAnswer, "The receiver did not echo \"" + word + "\".");
    if (!run.Pause(beforeAnswer)) return 0;
    return ReadAnswer(run, word);
}

// "transfer N" or "transferraw N". Once its carriage return has gone, only the receiver's
// answer tells whether it waits for frames, so a stop lets that answer come (within the reply
// limit), and the gate learns whether the receiver must be told to leave.
int EnterTransfer(RunState& run, const std::string& word, uint64_t size) {
    if (!SendPieces(run, {word, " ", std::to_string(size)}, word)) return 0;
    if (!run.gate.Await()) return 0;
    bool echoed = run.port.SendEchoed("\r", 1, kEchoPolls) == 1;
    uint8_t answer = 0;
    bool answered = false;
    if (echoed) {
        std::this_thread::sleep_for(10ms);
        answered = run.port.ReadCounted(&answer, 1, kReplyPolls) == 1;
    }
    if (run.gate.Settle(answered && answer == 'O')) return 0;
    if (!echoed)
        return run.Fail(FailureKind::NoAnswer, "The receiver did not echo \"" + word + "\".");
    if (!answered)
        return run.Fail(FailureKind::NoAnswer, "The receiver did not answer \"" + word + "\".");
    if (answer != 'O')
        return run.Fail(FailureKind::Refused, "The receiver refused \"" + word + "\".");
    return 1;
}

void ShowTransferProgress(RunState& run, uint64_t done, uint64_t total) {
    ShowProgress(run.observer, ProgressOf::Data, done, total, ProgressRule::OnChange,
                 run.progressPercent);
}

// The receiver is no longer in a transfer: its last frame was answered, or the tool gave up.
void LeaveTransfer(RunState& run) {
    run.gate.Leave();
}

// The tool gives up a transfer the receiver has accepted (the image cannot be read): the
// receiver is told to leave it, so that it does not take the next knock for frame data.
int AbandonTransfer(RunState& run) {
    if (run.gate.Transferring()) {
        run.port.Drain();
        run.port.Write(kLeaveTransfer, 8);
        run.gate.Leave();
    }
    return 0;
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
        if (refusals >= 2)
            return run.Fail(FailureKind::Refused, "The receiver refused a frame twice.");
        int n = static_cast<int>(std::min<uint64_t>(kFrameSize, total - sent));
        // The answer to the last frame ends the transfer: a stop meanwhile lets it come, and
        // then has nothing to tell the receiver.
        const bool lastFrame = sent + static_cast<uint64_t>(n) == total;
        if (lastFrame && !run.gate.Await()) return 0;
        std::copy_n(data.begin() + static_cast<long>(sent), n, frame);
        WriteBigEndian32(frame + n, BlockCrc(kCrcStart, frame, n));
        const bool written = run.port.Write(frame, n + 4) == n + 4;
        uint8_t answer = 0;
        bool answered = false;
        if (written) {
            run.Pause(10ms);
            answered = run.port.ReadCounted(&answer, 1, kReplyPolls) == 1;
        }
        if (lastFrame && run.gate.Settle(!(answered && answer == 'O'))) return 0;
        if (!written) return run.Fail(FailureKind::NoAnswer, "A frame could not be sent.");
        if (!answered)
            return run.Fail(FailureKind::NoAnswer, "The receiver did not answer a frame.");
        if (answer == 'E') {
            ++refusals;
            continue;
        }
        if (answer != 'O')
            return run.Fail(FailureKind::BadReply,
                            "The receiver answered a frame with neither "
                            "'O' nor 'E'.");
        sent += static_cast<uint64_t>(n);
        run.bytesDone += static_cast<uint64_t>(n);
        refusals = 0;
        if (rule == Progress::Plan) {
            ShowTransferProgress(run, run.bytesDone, run.progressTotal);
        } else {
            ShowTransferProgress(run, sent, total);
        }
    }
    return 1;
}

// Takes `count` bytes at `offset` of the accepted image. 0 with the operator told why.
int ReadImage(RunState& run, uint64_t offset, uint64_t count, std::vector<uint8_t>& data) {
    try {
        data.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return run.FailWithMessage(FailureKind::File, "Can not read file, not enough memory!");
    }
    if (!CopyFromImage(run, offset, count, data.data()))
        return run.FailWithMessage(FailureKind::File, "Read file error!", NoticeLevel::Stop);
    return 1;
}

// The frames of a transfer the receiver has accepted. A job that is being stopped leaves
// `transferring` set: the receiver is still in the transfer, and the cancel tells it to leave.
int SendFramesFlagged(RunState& run, const std::vector<uint8_t>& data, Progress rule) {
    int result = run.Pause(100ms) ? SendFrames(run, data, rule) : 0;
    if (!run.stop.Requested()) LeaveTransfer(run);
    return result;
}

}  // namespace

int SendAddressCommand(RunState& run) {
    uint32_t address = 0;
    if (run.wholeImage == 1) {
        address = 0;
    } else if (run.source.keyOnlyImage == 1) {
        address = run.receiverBlocks.empty() ? 0 : run.receiverBlocks[0].nextOffset;
    } else {
        address = run.fileBlocks[0].nextOffset;
    }
    run.port.Drain();
    return SendCommand(run, {"address", " ", std::to_string(address), "\r"}, 10ms);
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
    ShowTransferProgress(run, run.bytesDone, run.progressTotal);
    return 1;
}

int TransferBlock(RunState& run, int fileRow) {
    const FileBlock& block = run.fileBlocks[static_cast<size_t>(fileRow)];
    const uint64_t size = uint64_t{block.length} + 16;
    run.port.Drain();
    if (!EnterTransfer(run, "transfer", size)) return 0;
    // Row 0 goes only for a key-only image, whose one chunk starts the file.
    std::vector<uint8_t> data;
    if (!ReadImage(run, fileRow == 0 ? 0 : block.start, size, data)) return AbandonTransfer(run);
    return SendFramesFlagged(run, data, Progress::Plan);
}

int TransferWholeImage(RunState& run) {
    if (!run.image)
        return run.FailWithMessage(FailureKind::File, "Can not open file!", NoticeLevel::Stop);
    const uint64_t size = run.image->size();
    run.planBytes = size;
    run.port.Drain();
    if (!EnterTransfer(run, "transferraw", size)) return 0;
    std::vector<uint8_t> data;
    if (!ReadImage(run, 0, size, data)) return AbandonTransfer(run);
    return SendFramesFlagged(run, data, Progress::WholeImage);
}

int DownloadBlocks(RunState& run) {
    StartTransferProgress(run);
    run.observer.OnStage(StageEvent{Stage::Download, StageStep::Started, {}, {}});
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
    run.observer.OnStage(StageEvent{Stage::Download, StageStep::Succeeded, {}, {}});
    return 1;
}
