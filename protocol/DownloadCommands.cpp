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
#include "protocol/BurnRebootCancel.h"
#include "protocol/Exchange.h"
#include "protocol/Polls.h"

using namespace std::chrono_literals;

namespace {

enum class Progress { Plan, WholeImage };

// A command whose answer is one byte, 'O' to go on; its pieces 10 ms apart.
Command AnsweredCommand(std::vector<std::string> pieces, std::chrono::milliseconds beforeAnswer) {
    Command command;
    command.name = pieces.front();
    command.pieces = std::move(pieces);
    command.beforeAnswer = beforeAnswer;
    command.answerLength = 1;
    command.yes = 'O';
    return command;
}

StageResult Outcome(RunState& run, const Exchanged& exchanged) {
    if (exchanged) return StageResult::Done();
    if (exchanged.status == ExchangeStatus::Stopped) return StageResult::Stopped();
    return run.Fail(exchanged.failure);
}

// "transfer N" or "transferraw N". Once its carriage return has gone, only the receiver's
// answer tells whether it waits for frames, so a stop lets that answer come (within the reply
// limit), and the gate learns whether the receiver must be told to leave.
StageResult EnterTransfer(RunState& run, const std::string& word, uint64_t size) {
    Command command = AnsweredCommand({word, " ", std::to_string(size), "\r"}, 10ms);
    command.gate = &run.gate;
    return Outcome(run, Exchange(run, command));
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
StageResult AbandonTransfer(RunState& run, StageResult why) {
    TellToLeaveTransfer(run);
    return why;
}

// Sends `data` in frames, each with its checksum and answered 'O' (taken) or 'E' (send it
// once more). A frame and its checksum go in one write, so that a cancel can never fall
// between the two.
StageResult SendFrames(RunState& run, const std::vector<uint8_t>& data, Progress rule) {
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
        if (lastFrame && !run.gate.Await()) return StageResult::Stopped();
        std::copy_n(data.begin() + static_cast<long>(sent), n, frame);
        WriteBigEndian32(frame + n, BlockCrc(kCrcStart, frame, n));
        const bool written = run.port.Write(frame, n + 4) == n + 4;
        uint8_t answer = 0;
        bool answered = false;
        if (written) {
            run.Pause(10ms);
            answered = run.port.ReadCounted(&answer, 1, kReplyPolls) == 1;
        }
        if (lastFrame && run.gate.Settle(!(answered && answer == 'O')))
            return StageResult::Stopped();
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
    return StageResult::Done();
}

// Takes `count` bytes at `offset` of the accepted image; a failure has told the operator why.
StageResult ReadImage(RunState& run, uint64_t offset, uint64_t count, std::vector<uint8_t>& data) {
    try {
        data.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return run.FailWithMessage(FailureKind::File, "Can not read file, not enough memory!");
    }
    if (!CopyFromImage(run, offset, count, data.data()))
        return run.FailWithMessage(FailureKind::File, "Read file error!", NoticeLevel::Stop);
    return StageResult::Done();
}

// The frames of a transfer the receiver has accepted. A job that is being stopped leaves
// `transferring` set: the receiver is still in the transfer, and the cancel tells it to leave.
StageResult SendFramesFlagged(RunState& run, const std::vector<uint8_t>& data, Progress rule) {
    StageResult result = run.Pause(100ms) ? SendFrames(run, data, rule) : StageResult::Stopped();
    if (!run.stop.Requested()) LeaveTransfer(run);
    return result;
}

}  // namespace

StageResult SendAddressCommand(RunState& run) {
    uint32_t address = 0;
    if (run.wholeImage == 1) {
        address = 0;
    } else if (run.source.keyOnlyImage == 1) {
        address = run.receiverBlocks.empty() ? 0 : run.receiverBlocks[0].nextOffset;
    } else {
        address = run.fileBlocks[0].nextOffset;
    }
    run.port.Drain();
    return Outcome(
        run, Exchange(run, AnsweredCommand({"address", " ", std::to_string(address), "\r"}, 10ms)));
}

StageResult MoveBlock(RunState& run, int receiverRow, uint32_t size) {
    const ReceiverBlock& block = run.receiverBlocks[static_cast<size_t>(receiverRow)];
    // Whatever the receiver still says goes first; this always ends with one full wait.
    uint8_t discard[50];
    while (run.port.ReadCounted(discard, 50, kEchoPolls)) {
    }
    const Command move = AnsweredCommand(
        {"move", " ", std::to_string(block.id), " ", std::to_string(size), "\r"}, 100ms);
    if (StageResult moved = Outcome(run, Exchange(run, move)); !moved) return moved;
    run.bytesDone += uint64_t{block.length} + 16;
    ShowTransferProgress(run, run.bytesDone, run.progressTotal);
    return StageResult::Done();
}

StageResult TransferBlock(RunState& run, int fileRow) {
    const FileBlock& block = run.fileBlocks[static_cast<size_t>(fileRow)];
    const uint64_t size = uint64_t{block.length} + 16;
    run.port.Drain();
    if (StageResult entered = EnterTransfer(run, "transfer", size); !entered) return entered;
    // Row 0 goes only for a key-only image, whose one chunk starts the file.
    std::vector<uint8_t> data;
    if (StageResult read = ReadImage(run, fileRow == 0 ? 0 : block.start, size, data); !read)
        return AbandonTransfer(run, read);
    return SendFramesFlagged(run, data, Progress::Plan);
}

StageResult TransferWholeImage(RunState& run) {
    if (!run.image)
        return run.FailWithMessage(FailureKind::File, "Can not open file!", NoticeLevel::Stop);
    const uint64_t size = run.image->size();
    run.planBytes = size;
    run.port.Drain();
    if (StageResult entered = EnterTransfer(run, "transferraw", size); !entered) return entered;
    std::vector<uint8_t> data;
    if (StageResult read = ReadImage(run, 0, size, data); !read) return AbandonTransfer(run, read);
    return SendFramesFlagged(run, data, Progress::WholeImage);
}

StageResult DownloadBlocks(RunState& run) {
    StartTransferProgress(run);
    run.observer.OnStage(StageEvent{Stage::Download, StageStep::Started, {}, {}});
    if (run.wholeImage == 1) {
        if (StageResult sent = TransferWholeImage(run); !sent) return sent;
    } else {
        // Row 0 is the receiver's boot block; it stays where it is.
        for (size_t k = 1; k < run.plan.size(); ++k) {
            const PlanStep step = run.plan[k];
            StageResult done = step.kind == PLAN_MOVE ? MoveBlock(run, step.index, step.size)
                                                      : TransferBlock(run, step.index);
            if (!done) return done;
            if (!run.Pause(100ms)) return StageResult::Stopped();
        }
    }
    run.observer.OnStage(StageEvent{Stage::Download, StageStep::Succeeded, {}, {}});
    return StageResult::Done();
}
