#include "protocol/UpgradePlan.h"

#include "core/RunState.h"

namespace {

// A block whose offset to the next is 0 ends the layout and takes its own length + 16.
uint64_t Occupied(uint32_t size, uint32_t length) {
    return size != 0 ? size : uint64_t{length} + 16;
}

void ImageLayoutPlan(RunState& run) {
    run.plan.assign(static_cast<size_t>(run.fileBlockCount), PlanStep{});
    run.plan[0] = PlanStep{PLAN_MOVE, 0, run.receiverBlocks[0].nextOffset};
    for (int row = 1; row < run.fileBlockCount; ++row) {
        run.plan[row] = PlanStep{PLAN_TRANSFER, row, run.fileBlocks[row].nextOffset};
    }
}

void MatchedPlan(RunState& run) {
    const bool keyOnly = run.source.keyOnlyImage == 1;
    run.plan.assign(run.receiverBlocks.size(), PlanStep{});
    for (size_t k = 0; k < run.plan.size(); ++k) {
        run.plan[k] = PlanStep{PLAN_MOVE, static_cast<int>(k), run.receiverBlocks[k].nextOffset};
    }
    // In a key-only image the key chunk is row 0; otherwise row 0 is the boot chunk.
    for (int row = keyOnly ? 0 : 1; row < run.fileBlockCount; ++row) {
        const FileBlock& file = run.fileBlocks[row];
        if (file.selected != 1) continue;
        for (size_t k = 0; k < run.plan.size(); ++k) {
            PlanStep& step = run.plan[k];
            if (step.kind != PLAN_MOVE || run.receiverBlocks[step.index].id != file.id) continue;
            uint32_t size = keyOnly ? run.receiverBlocks[k].nextOffset : file.nextOffset;
            step = PlanStep{PLAN_TRANSFER, row, size};
            break;
        }
    }
}

// Where "address" will start the new layout, as the download commands work it out for a plan:
// behind the receiver's own boot block for a key-only image, otherwise behind the image's boot
// chunk, whose slot may be larger than the receiver's.
uint64_t LayoutStart(const RunState& run) {
    return run.source.keyOnlyImage == 1 ? run.receiverBlocks[0].nextOffset
                                        : run.fileBlocks[0].nextOffset;
}

// The length field of the block a row moves or sends.
uint32_t StepLength(const RunState& run, const PlanStep& step) {
    return step.kind == PLAN_MOVE ? run.receiverBlocks[step.index].length
                                  : run.fileBlocks[step.index].length;
}

}  // namespace

std::vector<uint64_t> PlanOffsets(const RunState& run) {
    std::vector<uint64_t> offsets(run.plan.size(), 0);
    if (run.plan.empty() || run.receiverBlocks.empty()) return offsets;
    uint64_t at = LayoutStart(run);
    for (size_t k = 1; k < run.plan.size(); ++k) {
        offsets[k] = at;
        at += Occupied(run.plan[k].size, StepLength(run, run.plan[k]));
    }
    return offsets;
}

int CompareBlockLists(const RunState& run) {
    if (static_cast<size_t>(run.fileBlockCount) != run.receiverBlocks.size()) return 1;
    for (int row = 1; row < run.fileBlockCount; ++row) {
        if (run.fileBlocks[row].id != run.receiverBlocks[row].id) return 2;
        if (run.fileBlocks[row].nextOffset != run.receiverBlocks[row].nextOffset) return 3;
    }
    return 0;
}

StageResult BuildPlan(RunState& run) {
    run.planBytes = 0;
    run.progressTotal = 0;
    if (run.fileBlockCount < 1) return run.Fail(FailureKind::File, "No image was accepted.");
    // Every plan starts from the receiver's boot block: a receiver without blocks has none.
    if (run.receiverBlocks.empty())
        return run.FailWithMessage(FailureKind::BadReply, "STB information transfer error");
    if (run.source.keyOnlyImage == 1) {
        MatchedPlan(run);
    } else {
        bool allSelected = true;
        for (int row = 1; row < run.fileBlockCount; ++row) {
            if (run.fileBlocks[row].selected != 1) allSelected = false;
        }
        int result = CompareBlockLists(run);
        if (allSelected) {
            ImageLayoutPlan(run);
        } else if (result == 0) {
            MatchedPlan(run);
        } else if (result == 1) {
            return run.FailWithMessage(FailureKind::Incompatible,
                                       "Block number not match, please upgrade all code.");
        } else if (run.observer.Ask(Question{
                       "Block list not match, upgrade all code is suggested.\nAre you sure to "
                       "continue?",
                       std::string(kApplicationName), true})) {
            MatchedPlan(run);
        } else {
            return run.Fail(FailureKind::Declined, "Block list not match: the operator declined.");
        }
    }
    for (size_t k = 1; k < run.plan.size(); ++k) {
        const uint32_t length = StepLength(run, run.plan[k]);
        run.planBytes += Occupied(run.plan[k].size, length);
        run.progressTotal += uint64_t{length} + 16;
    }
    // The layout must fit behind the receiver's boot block and behind where it really begins.
    bool fits = run.flashSize >= run.planBytes + run.plan[0].size &&
                run.flashSize >= LayoutStart(run) + run.planBytes;
    if (!fits)
        return run.Fail(FailureKind::Incompatible, "The new layout runs past the flash's end.");
    return StageResult::Done();
}
