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
    failure = Failure{};
}

int RunState::Fail(FailureKind kind, std::string text) {
    if (!failure.Failed()) {
        failure.kind = kind;
        failure.text = std::move(text);
    }
    return 0;
}

int RunState::FailWithMessage(FailureKind kind, std::string text, MessageIcon icon,
                              std::string details) {
    ShowError(display, text, icon, std::move(details));
    return Fail(kind, std::move(text));
}
