#include "image/UpgradeType.h"

#include <utility>

#include "core/RunState.h"
#include "image/ChunkHeader.h"
#include "image/ImageFile.h"
#include "image/ReadOnlyFile.h"

namespace {

using Exchange = RunState::Exchange;

void ExchangeData(RunState& run, Exchange direction) {
    if (run.exchangeData) run.exchangeData(direction);
}

void Warn(RunState& run, std::string text, std::string details = {}) {
    run.observer.OnNotice(Notice{std::move(text), "Warning", NoticeLevel::Warning,
                                 MessageOwner::Sheet, std::move(details)});
}

int RefuseImage(RunState& run, std::string details) {
    run.fileBlockCount = 0;
    run.source.acceptedPath.clear();
    ShowError(run.observer, "File format illegal, please check it!", NoticeLevel::Stop,
              std::move(details));
    return 0;
}

// Probes, validates and loads the image at `path`; 1 when it is accepted. The list is left to
// the caller.
int LoadImage(RunState& run, std::string path) {
    SourceChoice& source = run.source;
    source.filePath = std::move(path);
    {
        ReadOnlyFile probe;
        if (!probe.Open(source.filePath)) {
            Warn(run, "Can not open file!", probe.Error());
            source.filePath.clear();
            return 0;
        }
    }
    source.maxImageSize = kMaxImageSize;
    source.baudRate = kLineSpeed;

    // Taken before the file is read: a change while or after it is read shows at the next run.
    const FileStamp stamp = StampOf(source.filePath);
    ImageRefusal refusal;
    run.fileBlockCount = ValidateImage(run, &refusal);
    if (run.fileBlockCount == 0) return RefuseImage(run, Describe(refusal));
    if (!LoadBlockTable(run)) return RefuseImage(run, "the file changed while it was read");
    source.acceptedPath = source.filePath;
    source.acceptedStamp = stamp;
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
    ExchangeData(run, Exchange::ToControls);
    return 1;
}

void FillUpgradeTypeList(RunState& run) {
    SourceChoice& source = run.source;
    source.typeList.clear();
    source.keyBlockIndex = -1;
    for (int i = 0; i < run.fileBlockCount && i < kFileBlockRows; ++i) {
        const FileBlock& row = run.fileBlocks[i];
        if (IdFamily(row.id) == kHiddenIdFamily) continue;
        if (row.id == kKeyBlockId && source.keyOnlyImage == 0) {
            source.keyBlockIndex = i;
            continue;
        }
        source.typeList.push_back(UpgradeTypeEntry{row.name, i});
    }
    if (source.keyOnlyImage == 0)
        source.typeList.push_back(UpgradeTypeEntry{kWholeImageEntry, run.fileBlockCount});
    source.typeIndex = static_cast<int>(source.typeList.size()) - 1;
}

int ApplyUpgradeType(RunState& run) {
    SourceChoice& source = run.source;
    ExchangeData(run, Exchange::FromControls);

    // Each entry carries its own row, so the rows left out of the list cannot shift the choice.
    auto listed = [&source] {
        return source.typeIndex >= 0 && source.typeIndex < static_cast<int>(source.typeList.size());
    };
    source.selectedBlock = listed() ? source.typeList[source.typeIndex].row : -1;

    if (source.filePath.empty()) {
        Warn(run, "Please enter file!");
        return 0;
    }
    // A path typed into the field, or one whose image was refused while the page still shows
    // an older list: the block table does not describe it. Take it in now, with the type the
    // operator chose if the file offers it; never another one in its place.
    if (source.filePath != source.acceptedPath) {
        const bool chose = listed();
        const std::string chosen = chose ? source.typeList[source.typeIndex].text : std::string();
        const int chosenIndex = source.typeIndex;
        if (!LoadImage(run, source.filePath)) return 0;
        FillUpgradeTypeList(run);
        source.typeIndex = chose ? KeptEntry(source.typeList, chosen, chosenIndex) : -1;
        ExchangeData(run, Exchange::ToControls);
        if (chose && source.typeIndex == -1) {
            Warn(run, kTypeListChanged);
            source.selectedBlock = -1;
            return 0;
        }
        source.selectedBlock = listed() ? source.typeList[source.typeIndex].row : -1;
    }
    if (source.selectedBlock == -1) {
        Warn(run, "Please select upgrade type!");
        return 0;
    }

    const int count = run.fileBlockCount;
    for (int i = 0; i < count; ++i)
        run.fileBlocks[i].selected = 0;
    run.wholeImage = 0;
    if (source.selectedBlock == 0) {
        // "allcode": every block but the boot chunk, the hidden ones included; a key-only
        // image has just its key chunk.
        for (int i = source.keyOnlyImage ? 0 : 1; i < count; ++i)
            run.fileBlocks[i].selected = 1;
    } else if (source.selectedBlock < count) {
        run.fileBlocks[source.selectedBlock].selected = 1;
    } else {
        run.wholeImage = 1;
    }
    return 1;
}
