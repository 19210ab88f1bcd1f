#include "core/RunState.h"

void ReceiverRun::FreeLists() {
    std::vector<ReceiverBlock>().swap(receiverBlocks);
    std::vector<PlanStep>().swap(plan);
}

void ReceiverRun::ClearReceiver() {
    FreeLists();
    progressPercent = 0;
    bytesDone = 0;
    planBytes = 0;
    progressTotal = 0;
    flashSize = 0;
    slaveDamaged = 0;
    burnStarted = {};
    burnWritten = 0;
    burnMayRunFor = std::chrono::seconds{0};
    portServedBefore = false;
    answered = false;
    failure = Failure{};
    portDevice.clear();
    reply = InformationReply{};
}

StageResult RunState::Fail(FailureKind kind, std::string text) {
    if (!failure.Failed()) {
        // A receiver that stopped answering because the cable or adapter was pulled is not
        // to blame: the port is named as the cause.
        if (const std::string lost = port.LostReason(); port.IsOpen() && !lost.empty()) {
            kind = FailureKind::PortLost;
            text = PortWentAway(lost);
        }
        failure.kind = kind;
        failure.text = std::move(text);
    }
    return StageResult::Failed(failure);
}

StageResult RunState::FailWithMessage(FailureKind kind, std::string text, NoticeLevel level,
                                      std::string details) {
    // The job's way out tells of a port that went away, once.
    if (port.IsOpen() && !port.LostReason().empty()) return Fail(kind, std::move(text));
    ShowError(observer, text, level, details);
    StageResult result = Fail(kind, std::move(text));
    if (failure.details.empty()) failure.details = std::move(details);
    return StageResult::Failed(failure);
}
