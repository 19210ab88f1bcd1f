#pragma once

// Ids of the wizard's controls, buttons and page messages. The stages address every visible
// effect by these numbers; each front end maps them onto its own widgets or output.
namespace ids {

// Wizard buttons of the sheet.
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

// Page 3, the burn page.
inline constexpr int kBurnBar = 1018;
inline constexpr int kBurnPercent = 1019;
inline constexpr int kBurnSucceeded = 1020;
inline constexpr int kBurnFailed = 1024;
inline constexpr int kBurnHeading = 1025;

}  // namespace ids
