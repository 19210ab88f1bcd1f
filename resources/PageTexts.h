#pragma once

#include <string_view>

#include "core/Ids.h"

// The texts the wizard's pages show, by control id, as the page layouts hold them. The command
// line prints them as the stages reveal them; the Qt pages are built from the same texts.
namespace texts {

inline constexpr std::string_view kWindowTitle = "Qel Key Upgrade 2007.03.01";

// The COM list of page 1; entry i is port number i + 1.
inline constexpr std::string_view kPortList[] = {"COM1", "COM2", "COM3", "COM4",
                                                 "COM5", "COM6", "COM7", "COM8"};

inline constexpr std::string_view kTransferFailed =
    "Transfer data failed.\n\nClick \"Back\" to  try again.\n\nClick \"Cancel\" to exit.";
inline constexpr std::string_view kBurnSucceeded =
    "Program upgrade finished successfully .\n\nClick \"Next\" to upgrade other data.\n\nClick "
    "\"Finished\" to exit.";
inline constexpr std::string_view kBurnFailed =
    "Burn flash failed.\n\nClick \"Back\" to try again.\n\nClick \"Cancel\" to exit.";

// The text a control starts with; empty for controls without one.
constexpr std::string_view ControlText(int id) {
    switch (id) {
        case ids::kPortTestLine: return "Test serial port status";
        case ids::kInfoLine: return "Collect STB information";
        case ids::kDownloadLine: return "Start downloading";
        case ids::kPortTestDone:
        case ids::kInfoDone:
        case ids::kDownloadDone: return "Finished";
        case ids::kTransferPercent:
        case ids::kBurnPercent: return "0%";
        case ids::kTransferFailed: return kTransferFailed;
        case ids::kBurnHeading: return "Start burning. DO NOT power off!";
        case ids::kBurnSucceeded: return kBurnSucceeded;
        case ids::kBurnFailed: return kBurnFailed;
        case ids::kUploadHint: return "Upload CAS Key File >> PC";
        case ids::kInstructions:
            return "Open Bin File Next\n\nReceiver Off to On \n\nPlease Key Write Finished";
        default: return {};
    }
}

}  // namespace texts
