#include "core/RunState.h"

void RunState::FreeLists() {
    std::vector<ReceiverBlock>().swap(receiverBlocks);
    std::vector<PlanStep>().swap(plan);
}
