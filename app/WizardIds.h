#pragma once

#include <string_view>

#include "resources/PageTexts.h"

// Ids of the wizard's controls and buttons: the page layouts place them, and the wizard's view
// of a run shows and hides them.
namespace ids {

// The wizard's buttons.
inline constexpr int kBack = 12323;
inline constexpr int kNext = 12324;
inline constexpr int kFinish = 12325;
inline constexpr int kCancel = 2;

// Page 1, the source page.
inline constexpr int kFilePath = 1000;
inline constexpr int kOpenButton = 1001;
inline constexpr int kUpgradeTypeList = 1003;
inline constexpr int kPortList = 1004;
inline constexpr int kDownloadRadio = 1039;
inline constexpr int kUploadRadio = 1040;
inline constexpr int kUploadHint = 1042;
inline constexpr int kInstructions = 1043;

// Page 2, the transfer page.
inline constexpr int kPortTestLine = 1006;
inline constexpr int kPortTestDone = 1007;
inline constexpr int kInfoLine = 1008;
inline constexpr int kInfoDone = 1009;
inline constexpr int kDownloadLine = 1010;
inline constexpr int kDownloadDone = 1011;
inline constexpr int kTransferBar = 1012;
inline constexpr int kTransferPercent = 1013;
inline constexpr int kTransferResult = 1016;
inline constexpr int kTransferFailed = 1026;

// Beside page 2's own controls: who is awaited, how far the data is, and why a run failed.
inline constexpr int kWaitingLine = 2001;
inline constexpr int kTransferDetail = 2002;
inline constexpr int kTransferReason = 2003;

// Page 3, the burn page.
inline constexpr int kBurnBar = 1018;
inline constexpr int kBurnPercent = 1019;
inline constexpr int kBurnSucceeded = 1020;
inline constexpr int kBurnFailed = 1024;
inline constexpr int kBurnHeading = 1025;
// Beside page 3's own controls: how far the burn is, why it failed, what to do in the pause,
// and why the wizard waits while the receiver burns.
inline constexpr int kBurnDetail = 3001;
inline constexpr int kBurnReason = 3002;
inline constexpr int kPauseLine = 3003;
inline constexpr int kBurnNote = 3004;
inline constexpr int kVerifyLine = 3005;

// Outside the pages, beside the buttons: the receivers served since the wizard started.
inline constexpr int kTally = 4001;

// The text a control starts with; empty for controls without one.
constexpr std::string_view ControlText(int id) {
    switch (id) {
        case kPortTestLine: return texts::kPortTestLine;
        case kInfoLine: return texts::kInfoLine;
        case kDownloadLine: return texts::kDownloadLine;
        case kPortTestDone:
        case kInfoDone:
        case kDownloadDone: return texts::kStageDone;
        case kTransferPercent:
        case kBurnPercent: return "0%";
        case kTransferFailed: return texts::kTransferFailed;
        case kBurnHeading: return texts::kBurnHeading;
        case kBurnSucceeded: return texts::kBurnSucceeded;
        case kBurnFailed: return texts::kBurnFailed;
        case kUploadHint: return texts::kUploadHint;
        case kInstructions: return texts::kInstructions;
        default: return {};
    }
}

}  // namespace ids
