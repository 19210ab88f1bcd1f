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
    portDevice.clear();
    reply = InformationReply{};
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

void CopyChoice(const OperatorChoice& from, OperatorChoice& to) {
    to.wholeImage = from.wholeImage;
    to.fileBlockCount = from.fileBlockCount;
    to.fileBlocks = from.fileBlocks;
    const SourcePageState& a = from.page1;
    SourcePageState& b = to.page1;
    b.selectedBlock = a.selectedBlock;
    b.keyBlockIndex = a.keyBlockIndex;
    b.baudRate = a.baudRate;
    b.maxImageSize = a.maxImageSize;
    b.portIndex = a.portIndex;
    b.portName = a.portName;
    b.typeIndex = a.typeIndex;
    b.filePath = a.filePath;
    b.uploadMode = a.uploadMode;
    b.downloadMode = a.downloadMode;
    b.keyOnlyImage = a.keyOnlyImage;
    b.typeList = a.typeList;
    b.acceptedPath = a.acceptedPath;
    b.acceptedStamp = a.acceptedStamp;
}
