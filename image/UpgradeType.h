#pragma once

#include <string>

struct RunState;

// The last entry of an ordinary image's list: the whole file, boot chunk included.
inline constexpr const char* kWholeImageEntry = "allcode + bootloader";

// Next took in another image whose list lacks the operator's entry, or has it more than once.
inline constexpr const char* kTypeListChanged =
    "The upgrade type list has changed, please select upgrade type again!";

// Takes a file chosen in Download mode: checks that it opens, validates it, loads its block
// table and rebuilds the upgrade type list, then shows the fields. 1 when the image is accepted;
// 0 after "Can not open file!" (filePath cleared) or "File format illegal, please check it!"
// (fileBlockCount 0, the list and the shown fields as they were).
int AcceptImageFile(RunState& run, std::string path);

// Rebuilds page 1's upgrade type list from the block table and selects its last entry. Blocks
// with a 0x05FA id are never listed; the key block of an ordinary image is hidden too and its
// row goes into keyBlockIndex.
void FillUpgradeTypeList(RunState& run);

// Next in Download mode: reads the page back and turns the chosen entry into the block table's
// selected flags and wholeImage. A path other than the accepted image (typed, or shown again
// after a refused file) is taken in first; the chosen entry is kept by its text when the new
// list has it once, else the list shows no choice and a message asks for one. 1 when the run may
// start; 0 to stay on page 1, always after a message.
int ApplyUpgradeType(RunState& run);
