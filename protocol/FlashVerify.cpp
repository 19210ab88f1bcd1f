/*
 * Reads the receiver's whole flash back into memory through ReceiveFlash and hands the bytes to
 * CheckFlash, together with what ExpectFlash worked out beforehand. The start callback refuses an
 * announced size beyond the flash and otherwise sizes a buffer, take copies each accepted block to
 * its offset, and the Verify stage's Started and Succeeded events bracket the whole read.
 */
#include "protocol/FlashVerify.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/Progress.h"
#include "core/RunState.h"
#include "image/ImageFile.h"
#include "protocol/ExpectedFlash.h"
#include "protocol/FlashDump.h"

StageResult VerifyFlash(RunState& run) {
    StartTransferProgress(run);
    run.observer.OnStage(StageEvent{Stage::Verify, StageStep::Started, {}, {}});
    const ExpectedFlash expected = ExpectFlash(run);
    // No receiver's flash is larger than its type says, nor than the largest type: a size
    // beyond that is not taken, so that a garbled one costs no memory.
    const uint64_t largest = run.flashSize != 0 ? run.flashSize : kLargestFlashSize;
    std::vector<uint8_t> flash;
    FlashRead read;
    read.progress = ProgressOf::Verify;
    read.failureStart = "Verify flash error";
    // For example, with a flash size of 0x100000 an announced total of 0x200000 fails here, before
    // any memory is taken for it.
    read.start = [&run, &flash, largest](uint32_t total) {
        if (total > largest) {
            return run.FailWithMessage(FailureKind::BadReply,
                                       "Verify flash error, the receiver sends " +
                                           std::to_string(total) + " bytes, more than its " +
                                           std::to_string(largest) + " bytes of flash!",
                                       NoticeLevel::Stop);
        }
        flash.assign(total, 0xFF);
        return StageResult::Done();
    };
    read.take = [&flash](const uint8_t* bytes, size_t length, uint64_t offset) {
        // ReceiveFlash hands over at most total minus offset bytes for each block, so the copy
        // stays inside the buffer that start sized to the total.
        std::copy_n(bytes, length, flash.begin() + static_cast<std::ptrdiff_t>(offset));
        return StageResult::Done();
    };
    if (StageResult received = ReceiveFlash(run, read); !received) return received;
    if (const std::string problem = CheckFlash(expected, flash); !problem.empty())
        return run.FailWithMessage(FailureKind::Mismatch, problem, NoticeLevel::Stop);
    run.observer.OnStage(StageEvent{Stage::Verify, StageStep::Succeeded, {}, {}});
    return StageResult::Done();
}
