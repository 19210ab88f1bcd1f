// Feeds arbitrary bytes, as an image file, through everything the source page does with one:
// validation, the block table, the upgrade type list and every choice the list offers.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/RunObserver.h"
#include "core/RunState.h"
#include "image/ImageFile.h"
#include "image/UpgradeType.h"
#include "tests/fuzz/Require.h"

namespace {

// The input lives in memory; the image code opens it by path like any file.
struct MemoryFile {
    int fd = memfd_create("image", MFD_CLOEXEC);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
};

void Write(const MemoryFile& file, const uint8_t* data, size_t size) {
    Require(file.fd >= 0 && ftruncate(file.fd, 0) == 0, "memory file");
    for (size_t done = 0; done < size;) {
        const ssize_t wrote = pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
        Require(wrote > 0, "memory file write");
        done += static_cast<size_t>(wrote);
    }
}

// The list and the flags each choice leaves must agree with the block table.
void CheckChoices(RunState& run) {
    SourceChoice& source = run.source;
    const int count = run.fileBlockCount;
    Require(count >= 1 && count <= kFileBlockRows, "row count");
    Require(source.typeIndex == static_cast<int>(source.typeList.size()) - 1, "last entry chosen");
    for (int i = 0; i < count; ++i)
        Require(run.fileBlocks[i].name.size() <= 16, "name within its field");
    const int entries = static_cast<int>(source.typeList.size());
    for (int entry = 0; entry < entries; ++entry) {
        const int row = source.typeList[entry].row;
        Require(row >= 0 && row <= count, "entry row");
        source.typeIndex = entry;
        Require(ApplyUpgradeType(run) == 1, "a listed choice is taken");
        Require(source.selectedBlock == row, "entry maps to its row");
        int flagged = 0;
        for (int i = 0; i < count; ++i)
            flagged += run.fileBlocks[i].selected;
        if (row == count)
            Require(run.wholeImage == 1 && flagged == 0, "whole image");
        else if (row == 0)
            Require(run.wholeImage == 0 && flagged == (source.keyOnlyImage ? 1 : count - 1),
                    "allcode");
        else
            Require(run.wholeImage == 0 && flagged == 1 && run.fileBlocks[row].selected == 1,
                    "one block");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MemoryFile file;
    Write(file, data, size);

    RunObserver display;
    RunState run{display};
    if (AcceptImageFile(run, file.path) == 1)
        CheckChoices(run);
    else
        Require(run.fileBlockCount == 0 && run.source.acceptedPath.empty(), "refused");

    // The widest limit the field holds, for offsets far beyond the file.
    run.source.filePath = file.path;
    run.source.maxImageSize = INT_MAX;
    run.fileBlockCount = ValidateImage(run);
    Require(run.fileBlockCount >= 0 && run.fileBlockCount <= kFileBlockRows, "walk count");
    if (run.fileBlockCount > 0) {
        Require(LoadBlockTable(run) == 1, "validated chain loads");
        FillUpgradeTypeList(run);
    }
    return 0;
}
