#pragma once

#include <span>
#include <string_view>

#include "app/WizardIds.h"
#include "resources/PageTexts.h"

// The three wizard pages as their layouts hold them: every control with its id, kind, text,
// place and size in dialog units (x, y, width, height; a unit is a quarter of the font's
// average character width across and an eighth of its line spacing down) and whether it starts
// visible. The Qt pages are built from these tables.
namespace layouts {

enum class Kind {
    Static,       // a static text
    Edit,         // a single-line edit field
    Button,       // a push button
    Radio,        // an automatic radio button
    DropDown,     // a drop-down list
    GroupBox,     // a frame around other controls
    ProgressBar,  // a smooth progress bar with a border
};

struct Control {
    int id;  // 0: decoration without an id
    Kind kind;
    std::string_view text;
    int x, y, width, height;
    bool visible;
};

struct Page {
    int width, height;  // in dialog units
    std::span<const Control> controls;
};

inline constexpr std::string_view kBanner =
    "Qel Key Upgrade\nCAS key files for the receivers of the family, over the serial line.";

inline constexpr Control kSourceControls[] = {
    {0, Kind::Static, kBanner, 48, 2, 100, 45, true},
    {ids::kFilePath, Kind::Edit, "", 10, 50, 166, 12, true},
    {ids::kOpenButton, Kind::Button, "Open ", 185, 50, 40, 12, true},
    // The type list as wide as the row allows, so that "allcode + bootloader" and the blocks'
    // names show whole; the hint beside it moved right to its right edge to make the room.
    {ids::kUploadHint, Kind::Static, "Upload CAS Key File >> PC", 130, 118, 95, 10, true},
    {ids::kUpgradeTypeList, Kind::DropDown, "", 10, 116, 116, 65, true},
    {0, Kind::GroupBox, "", 10, 65, 66, 45, true},
    {ids::kInstructions, Kind::Static, ids::ControlText(ids::kInstructions), 90, 69, 88, 40, true},
    {ids::kPortList, Kind::DropDown, "", 185, 70, 40, 76, true},
    {ids::kDownloadRadio, Kind::Radio, "Download", 20, 76, 45, 10, true},
    {ids::kUploadRadio, Kind::Radio, "Upload ", 20, 92, 36, 10, true},
};

inline constexpr Control kTransferControls[] = {
    {ids::kPortTestLine, Kind::Static, "Test serial port status", 57, 15, 93, 8, false},
    {ids::kPortTestDone, Kind::Static, "Finished", 177, 15, 33, 8, false},
    {ids::kInfoLine, Kind::Static, "Collect STB information", 57, 36, 93, 8, false},
    {ids::kInfoDone, Kind::Static, "Finished", 177, 36, 33, 8, false},
    {ids::kDownloadLine, Kind::Static, "Start downloading", 57, 55, 109, 8, false},
    {ids::kDownloadDone, Kind::Static, "Finished", 177, 57, 33, 8, false},
    {ids::kTransferBar, Kind::ProgressBar, "", 57, 76, 127, 11, false},
    {ids::kTransferPercent, Kind::Static, "0%", 190, 76, 22, 8, false},
    {ids::kTransferResult, Kind::Static, "", 188, 120, 23, 15, false},
    {ids::kTransferFailed, Kind::Static, texts::kTransferFailed, 55, 97, 155, 41, true},
    // Added beside the page's own controls, in the room below and between them.
    {ids::kWaitingLine, Kind::Static, "", 57, 25, 200, 8, false},
    {ids::kTransferDetail, Kind::Static, "", 57, 88, 200, 8, false},
    {ids::kTransferReason, Kind::Static, "", 55, 140, 215, 28, false},
};

inline constexpr Control kBurnControls[] = {
    {ids::kBurnHeading, Kind::Static, "Start burning. DO NOT power off!", 45, 14, 129, 8, true},
    {ids::kBurnBar, Kind::ProgressBar, "", 45, 54, 135, 14, true},
    {ids::kBurnPercent, Kind::Static, "0%", 185, 59, 25, 8, true},
    {ids::kBurnSucceeded, Kind::Static, texts::kBurnSucceeded, 45, 91, 165, 47, true},
    {ids::kBurnFailed, Kind::Static, texts::kBurnFailed, 46, 91, 158, 51, true},
    {ids::kPauseLine, Kind::Static, "", 45, 26, 205, 24, false},
    {ids::kBurnNote, Kind::Static, "", 45, 26, 205, 24, false},
    {ids::kBurnDetail, Kind::Static, "", 45, 72, 205, 8, false},
    {ids::kVerifyLine, Kind::Static, "", 45, 81, 205, 8, false},
    {ids::kBurnReason, Kind::Static, "", 46, 144, 205, 28, false},
};

inline constexpr Page kSourcePage{250, 156, kSourceControls};
// Pages 2 and 3 are taller than their own controls need, for the reason under the failure text.
inline constexpr Page kTransferPage{277, 172, kTransferControls};
inline constexpr Page kBurnPage{258, 176, kBurnControls};

// The file dialog's filter as the page gives it: description, pattern, each ended by "|".
inline constexpr std::string_view kFileFilter = "CAS Key Files(*.bin)|*.bin|";

}  // namespace layouts
