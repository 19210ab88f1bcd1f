/*
 * Turns a stage's event into the lines the command line prints, and tells which progress figure a
 * stage's start opens. A Waiting event prints its note. A Failed event prints failure texts,
 * except in upload mode where it prints none. Every other step prints either the stage's start
 * text or its completion text, and a burn has its own success text.
 */
#include "cli/StageLines.h"

#include "resources/PageTexts.h"

std::vector<std::string> StageLines(const StageEvent& event, RunMode mode) {
    const bool started = event.step == StageStep::Started;
    switch (event.step) {
        case StageStep::Waiting: return {event.note};
        case StageStep::Failed: {
            if (mode == RunMode::Upload) return {};
            std::vector<std::string> lines;
            // A burn's failure adds its own line ahead of the transfer failure, except when the
            // port was lost.
            if (event.stage == Stage::Burn && event.failure.kind != FailureKind::PortLost)
                lines.emplace_back(texts::kBurnFailed);
            lines.emplace_back(texts::kTransferFailed);
            return lines;
        }
        default: break;
    }
    // Only Started picks the start text; any other step reaching this switch gets the completion
    // text.
    switch (event.stage) {
        case Stage::PortTest:
            return {std::string(started ? texts::kPortTestLine : texts::kStageDone)};
        case Stage::ReceiverInfo:
            return {std::string(started ? texts::kInfoLine : texts::kStageDone)};
        case Stage::Download:
            return {std::string(started ? texts::kDownloadLine : texts::kStageDone)};
        case Stage::Dump: return {std::string(started ? texts::kDumpLine : texts::kStageDone)};
        case Stage::Burn:
            return {std::string(started ? texts::kBurnHeading : texts::kBurnSucceeded)};
        case Stage::Verify: return {std::string(started ? texts::kVerifyLine : texts::kStageDone)};
        // Stages not named above print no line.
        default: return {};
    }
}

bool StartsProgress(const StageEvent& event, ProgressOf& what) {
    if (event.step != StageStep::Started) return false;
    switch (event.stage) {
        case Stage::Download: what = ProgressOf::Data; return true;
        case Stage::Dump: what = ProgressOf::Dump; return true;
        case Stage::Burn: what = ProgressOf::Burn; return true;
        case Stage::Verify: what = ProgressOf::Verify; return true;
        default: return false;
    }
}

const char* ProgressName(ProgressOf what) {
    switch (what) {
        case ProgressOf::Burn: return "burn";
        case ProgressOf::Verify: return "verify";
        // Dump shares the "data" name with a download.
        case ProgressOf::Data:
        case ProgressOf::Dump: break;
    }
    return "data";
}
