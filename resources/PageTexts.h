#pragma once

#include <string_view>

// The texts the wizard's pages show. The command line prints the stages' lines as the stages
// come; the Qt pages are built from the same texts.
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

// The lines of the stages, as the transfer and burn pages show them.
inline constexpr std::string_view kPortTestLine = "Test serial port status";
inline constexpr std::string_view kInfoLine = "Collect STB information";
inline constexpr std::string_view kDownloadLine = "Start downloading";
inline constexpr std::string_view kDumpLine = "Start Dumping Flash";
inline constexpr std::string_view kStageDone = "Finished";
inline constexpr std::string_view kBurnHeading = "Start burning. DO NOT power off!";

// Added beside the pages' own texts.
// The receiver awaited, on the port the operator chose.
inline constexpr std::string_view kWaitingFor = "Waiting for a receiver on ";
inline constexpr std::string_view kSwitchItOn = ": switch it on";
// The pause after a good load.
inline constexpr std::string_view kLoadedPause =
    "Loaded. Switch this receiver off and connect the next one.";
// Escape or close while the receiver burns.
inline constexpr std::string_view kBurnWait =
    "The receiver is burning its flash: do not switch it off. The wizard closes once the "
    "burn has ended and the receiver has been rebooted.";

// Page 1's own texts.
inline constexpr std::string_view kUploadHint = "Upload CAS Key File >> PC";
inline constexpr std::string_view kInstructions =
    "Open Bin File Next\n\nReceiver Off to On \n\nPlease Key Write Finished";

}  // namespace texts
