#pragma once

#include <string>

struct RunState;

// The last entry of an ordinary image's list: the whole file, boot chunk included.
inline constexpr const char* kWholeImageEntry = "allcode + bootloader";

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
// selected flags and wholeImage. 1 when the run may start; 0 to stay on page 1, after a message
// or after a path other than the accepted image was taken in afresh for the operator to confirm.
int ApplyUpgradeType(RunState& run);
