#include "image/UpgradeType.h"

#include <utility>

#include "core/RunState.h"
#include "image/ChunkHeader.h"
#include "image/ImageFile.h"
#include "image/ReadOnlyFile.h"

namespace {

using Exchange = SourcePageState::Exchange;

void ExchangeData(SourcePageState& page1, Exchange direction) {
    if (page1.exchangeData) page1.exchangeData(direction);
}

void Warn(RunState& run, std::string text, std::string details = {}) {
    run.display.ShowMessage(MessageBoxRequest{std::move(text), "Warning", MessageIcon::Exclamation,
                                              MessageOwner::Sheet, std::move(details)});
}

int RefuseImage(RunState& run, std::string details) {
    run.fileBlockCount = 0;
    run.page1.acceptedPath.clear();
    ShowError(run.display, "File format illegal, please check it!", MessageIcon::Stop,
              std::move(details));
    return 0;
}

// Probes, validates and loads the image at `path`; 1 when it is accepted. The list is left to
// the caller.
int LoadImage(RunState& run, std::string path) {
    SourcePageState& page1 = run.page1;
    page1.filePath = std::move(path);
    {
        ReadOnlyFile probe;
        if (!probe.Open(page1.filePath)) {
            Warn(run, "Can not open file!", probe.Error());
            page1.filePath.clear();
            return 0;
        }
    }
    page1.maxImageSize = kMaxImageSize;
    page1.baudRate = kLineSpeed;

    // Taken before the file is read: a change while or after it is read shows at the next run.
    const FileStamp stamp = StampOf(page1.filePath);
    ImageRefusal refusal;
    run.fileBlockCount = ValidateImage(run, &refusal);
    if (run.fileBlockCount == 0) return RefuseImage(run, Describe(refusal));
    if (!LoadBlockTable(run)) return RefuseImage(run, "the file changed while it was read");
    page1.acceptedPath = page1.filePath;
    page1.acceptedStamp = stamp;
    return 1;
}

// The entry of `list` that stands for what the operator chose, `text` at `index` of the list he
// chose from: the same text at the same place, else the one entry with that text; -1 when the
// list has no such entry or several.
int KeptEntry(const std::vector<UpgradeTypeEntry>& list, const std::string& text, int index) {
    const int count = static_cast<int>(list.size());
    if (index >= 0 && index < count && list[index].text == text) return index;
    int kept = -1;
    for (int i = 0; i < count; ++i) {
        if (list[i].text != text) continue;
        if (kept != -1) return -1;
        kept = i;
    }
    return kept;
}

}  // namespace

int AcceptImageFile(RunState& run, std::string path) {
    if (!LoadImage(run, std::move(path))) return 0;
    FillUpgradeTypeList(run);
    ExchangeData(run.page1, Exchange::ToControls);
    return 1;
}

void FillUpgradeTypeList(RunState& run) {
    SourcePageState& page1 = run.page1;
    page1.typeList.clear();
    page1.keyBlockIndex = -1;
    for (int i = 0; i < run.fileBlockCount && i < kFileBlockRows; ++i) {
        const FileBlock& row = run.fileBlocks[i];
        if (IdFamily(row.id) == kHiddenIdFamily) continue;
        if (row.id == kKeyBlockId && page1.keyOnlyImage == 0) {
            page1.keyBlockIndex = i;
            continue;
        }
        page1.typeList.push_back(UpgradeTypeEntry{row.name, i});
    }
    if (page1.keyOnlyImage == 0)
        page1.typeList.push_back(UpgradeTypeEntry{kWholeImageEntry, run.fileBlockCount});
    page1.typeIndex = static_cast<int>(page1.typeList.size()) - 1;
}

int ApplyUpgradeType(RunState& run) {
    SourcePageState& page1 = run.page1;
    ExchangeData(page1, Exchange::FromControls);

    // Each entry carries its own row, so the rows left out of the list cannot shift the choice.
    auto listed = [&page1] {
        return page1.typeIndex >= 0 && page1.typeIndex < static_cast<int>(page1.typeList.size());
    };
    page1.selectedBlock = listed() ? page1.typeList[page1.typeIndex].row : -1;

    if (page1.filePath.empty()) {
        Warn(run, "Please enter file!");
        return 0;
    }
    // A path typed into the field, or one whose image was refused while the page still shows
    // an older list: the block table does not describe it. Take it in now, with the type the
    // operator chose if the file offers it; never another one in its place.
    if (page1.filePath != page1.acceptedPath) {
        const bool chose = listed();
        const std::string chosen = chose ? page1.typeList[page1.typeIndex].text : std::string();
        const int chosenIndex = page1.typeIndex;
        if (!LoadImage(run, page1.filePath)) return 0;
        FillUpgradeTypeList(run);
        page1.typeIndex = chose ? KeptEntry(page1.typeList, chosen, chosenIndex) : -1;
        ExchangeData(page1, Exchange::ToControls);
        if (chose && page1.typeIndex == -1) {
            Warn(run, kTypeListChanged);
            page1.selectedBlock = -1;
            return 0;
        }
        page1.selectedBlock = listed() ? page1.typeList[page1.typeIndex].row : -1;
    }
    if (page1.selectedBlock == -1) {
        Warn(run, "Please select upgrade type!");
        return 0;
    }

    const int count = run.fileBlockCount;
    for (int i = 0; i < count; ++i)
        run.fileBlocks[i].selected = 0;
    run.wholeImage = 0;
    if (page1.selectedBlock == 0) {
        // "allcode": every block but the boot chunk, the hidden ones included; a key-only
        // image has just its key chunk.
        for (int i = page1.keyOnlyImage ? 0 : 1; i < count; ++i)
            run.fileBlocks[i].selected = 1;
    } else if (page1.selectedBlock < count) {
        run.fileBlocks[page1.selectedBlock].selected = 1;
    } else {
        run.wholeImage = 1;
    }
    return 1;
}
