/*
 * Tests how an accepted image file becomes a list of upgrade types, and how Next
 * (ApplyUpgradeType) turns the chosen entry into block-table flags. The fixture runs a RunState
 * against a RecordingDisplay and writes its images into a temporary ImageDir. Through exchangeData
 * it can stand in for the page's widgets, so that AcceptImageFile and ApplyUpgradeType move values
 * between run.source and PageControls as the page would. Message boxes are counted incrementally,
 * so each check sees only boxes shown since the previous one. The two parameterised suites trace
 * each list entry to the row it loads, and each typed path to the entry that goes on.
 */
#include "image/UpgradeType.h"

#include <gtest/gtest.h>

#include "core/RunState.h"
#include "tests/NotOrdinaryFile.h"
#include "tests/RecordingDisplay.h"
#include "tests/image/ImageFiles.h"

namespace {

using Exchange = RunState::Exchange;

// What the source page's widgets show; the fields reach them only through the data exchange.
struct PageControls {
    std::string pathText;
    std::vector<std::string> entries;
    int selection = -1;
};

class UpgradeTypeTest : public ::testing::Test {
  protected:
    RecordingDisplay display;
    RunState run{display};
    ImageDir dir;
    PageControls controls;

    void UseControls() {
        // ToControls copies the path, the entry texts and the index into the controls. The other
        // direction copies back only the path and the selection, so the shown entry list changes
        // only when the code pushes to the controls.
        run.exchangeData = [this](Exchange direction) {
            SourceChoice& source = run.source;
            if (direction == Exchange::ToControls) {
                controls.pathText = source.filePath;
                controls.entries.clear();
                for (const UpgradeTypeEntry& entry : source.typeList)
                    controls.entries.push_back(entry.text);
                controls.selection = source.typeIndex;
            } else {
                source.filePath = controls.pathText;
                source.typeIndex = controls.selection;
            }
        };
    }

    std::vector<std::string> ListTexts() const {
        std::vector<std::string> texts;
        for (const UpgradeTypeEntry& entry : run.source.typeList)
            texts.push_back(entry.text);
        return texts;
    }
    // Reads the selected flag of the first fileBlockCount rows; a refused file's count of 0 gives
    // an empty vector.
    std::vector<int> Flags() const {
        std::vector<int> flags;
        for (int i = 0; i < run.fileBlockCount; ++i)
            flags.push_back(run.fileBlocks[i].selected);
        return flags;
    }
    // Next with list entry `entry` chosen.
    int NextWith(int entry) {
        // Sets the index directly. NextWith is used only in tests that never call UseControls, so
        // no exchange from the controls replaces this value.
        run.source.typeIndex = entry;
        return ApplyUpgradeType(run);
    }
    // Exactly one message box since the last look.
    void ExpectOneMessage(const std::string& text, const std::string& caption, NoticeLevel icon) {
        const auto messages = display.Messages();
        // Asserts exactly one new box. On failure the test returns before seen_ advances.
        ASSERT_EQ(messages.size(), seen_ + 1);
        // Moves the mark forward, so the next ExpectOneMessage or ExpectNoMessage counts only
        // boxes shown after this one.
        seen_ = messages.size();
        EXPECT_EQ(messages.back().text, text);
        EXPECT_EQ(messages.back().caption, caption);
        EXPECT_EQ(messages.back().level, icon);
    }
    void ExpectNoMessage() { EXPECT_EQ(display.Messages().size(), seen_); }
    // Skips boxes from a refusal that is only setup, so later checks count from here.
    void ForgetMessages() { seen_ = display.Messages().size(); }

  private:
    // Number of display messages already checked or skipped. Because it starts at 0, the first
    // ExpectOneMessage needs exactly one message in total.
    size_t seen_ = 0;
};

// The list for a boot, A, B image: "allcode" first, one entry per shown block by name, and the
// whole image last. The boot chunk has no entry of its own, and neither has a key block.
const std::vector<std::string> kBootABList = {"allcode", "A", "B", "allcode + bootloader"};

struct ListCase {
    const char* what;
    std::vector<ImageChunk> image;
    std::vector<std::string> texts;
    std::vector<int> rows;  // the block-table row each entry loads
    // Row expected in source.keyBlockIndex, or -1 for none. With two key blocks, the later row is
    // expected (3 in TwoKeyBlocks).
    int keyBlockIndex;
};

// Lets gtest name a failing parameter by its `what` instead of dumping its bytes.
void PrintTo(const ListCase& c, std::ostream* out) {
    *out << c.what;
}

std::string CaseName(const ::testing::TestParamInfo<ListCase>& test) {
    // Used as the instantiation's name suffix, so each `what` must be unique and hold only
    // letters, digits or underscores.
    return test.param.what;
}

class UpgradeTypeList : public UpgradeTypeTest, public ::testing::WithParamInterface<ListCase> {};

// Every entry must load the very block it names, whatever rows the list leaves out.
TEST_P(UpgradeTypeList, EachEntryLoadsTheRowItNames) {
    const ListCase& c = GetParam();
    ASSERT_EQ(AcceptImageFile(run, dir.Write("image.bin", c.image)), 1);
    EXPECT_EQ(ListTexts(), c.texts);
    EXPECT_EQ(run.source.keyBlockIndex, c.keyBlockIndex);
    // Four entries give an expected index of 3.
    EXPECT_EQ(run.source.typeIndex, static_cast<int>(c.texts.size()) - 1) << "last entry chosen";

    const int count = run.fileBlockCount;
    for (size_t entry = 0; entry < c.rows.size(); ++entry) {
        SCOPED_TRACE(c.texts[entry]);
        // Entries are applied one after another on the same state. The flag check below therefore
        // also catches flags left over from the previous entry.
        ASSERT_EQ(NextWith(static_cast<int>(entry)), 1);
        const int row = c.rows[entry];
        EXPECT_EQ(run.source.selectedBlock, row);
        std::vector<int> expected(count, 0);
        // Row 0 ("allcode") selects every row but the boot row, so a count of 4 gives {0,1,1,1}. A
        // row equal to the count lies one past the table: it stands for the whole image, sets no
        // flag and turns wholeImage on. Any other row selects itself alone.
        if (row == 0) {
            std::fill(expected.begin() + 1, expected.end(), 1);
        } else if (row < count) {
            expected[row] = 1;
        }
        EXPECT_EQ(Flags(), expected) << "only this choice's flags, none left from the last one";
        EXPECT_EQ(run.wholeImage, row == count ? 1 : 0);
    }
    EXPECT_TRUE(display.Messages().empty());
}

// Built once and shared by every case. kKey uses kKeyBlockId from the image headers.
const ImageChunk kBoot = Chunk(kBootId, "boot");
const ImageChunk kA = Chunk(kIdA, "A");
const ImageChunk kB = Chunk(kIdB, "B");
const ImageChunk kKey = Chunk(kKeyBlockId, "K");
const ImageChunk kHidden = Chunk(kHiddenId, "H");

// Rows shift wherever a row has no entry. In KeyBlockHidden, "B" loads row 3 and the whole image
// is row 4. In HiddenRowAndKeyBlock, the hidden row 1 pushes "A" to row 2. A boot chunk of the
// hidden id family drops the "allcode" entry, so entry 0 loads row 1.
INSTANTIATE_TEST_SUITE_P(
    Images, UpgradeTypeList,
    ::testing::Values(
        ListCase{"KeyBlockHidden", {kBoot, kA, kKey, kB}, kBootABList, {0, 1, 3, 4}, 2},
        ListCase{"NoKeyBlock", {kBoot, kA, kB}, kBootABList, {0, 1, 2, 3}, -1},
        ListCase{
            "HiddenRowBeforeTheChoice", {kBoot, kA, kHidden, kB}, kBootABList, {0, 1, 3, 4}, -1},
        ListCase{
            "HiddenRowAndKeyBlock", {kBoot, kHidden, kA, kKey, kB}, kBootABList, {0, 2, 4, 5}, 3},
        ListCase{"TwoKeyBlocks", {kBoot, kKey, kA, kKey, kB}, kBootABList, {0, 2, 4, 5}, 3},
        ListCase{"BootChunkOfTheHiddenFamily",
                 {Chunk(0x05FA0000, "boot"), kA, kB},
                 {"A", "B", "allcode + bootloader"},
                 {1, 2, 3},
                 -1}),
    CaseName);

TEST_F(UpgradeTypeTest, KeyOnlyImageOffersItsKeyAlone) {
    // A lone key chunk gives a one-entry list named after the chunk. keyBlockIndex stays -1,
    // because the key is the choice itself rather than a hidden row.
    ASSERT_EQ(AcceptImageFile(run, dir.Write("key.bin", {Chunk(kKeyBlockId, "CASKEY")})), 1);
    EXPECT_EQ(ListTexts(), std::vector<std::string>{"CASKEY"});
    EXPECT_EQ(run.source.typeIndex, 0);
    EXPECT_EQ(run.source.keyBlockIndex, -1);
    // A stale whole-image flag; Next must clear it when loading the key.
    run.wholeImage = 1;
    ASSERT_EQ(ApplyUpgradeType(run), 1);
    EXPECT_EQ(run.source.selectedBlock, 0);
    EXPECT_EQ(Flags(), std::vector<int>{1});
    EXPECT_EQ(run.wholeImage, 0);
}

TEST_F(UpgradeTypeTest, AcceptedImageIsShownWithItsLastEntryChosen) {
    UseControls();
    // Zeroed first, so that the check below shows that acceptance sets the rate.
    run.source.baudRate = 0;
    const std::string path = dir.Write("image.bin", {kBoot, kA, kKey, kB});
    ASSERT_EQ(AcceptImageFile(run, path), 1);
    EXPECT_EQ(run.source.maxImageSize, 0x200000);
    EXPECT_EQ(run.source.baudRate, 115200);
    EXPECT_EQ(run.source.filePath, path);
    EXPECT_EQ(controls.pathText, path);
    EXPECT_EQ(controls.entries, kBootABList);
    EXPECT_EQ(controls.selection, 3);
    EXPECT_TRUE(display.Messages().empty());
}

// A refused file leaves the page showing the last good image; the fields keep the refused path.
TEST_F(UpgradeTypeTest, IllegalFilesAreRefusedAndThePageKeepsShowingTheLastImage) {
    UseControls();
    const std::string good = dir.Write("key.bin", {Chunk(kKeyBlockId, "CASKEY")});
    ASSERT_EQ(AcceptImageFile(run, good), 1);

    // Cut to 127 bytes.
    std::vector<uint8_t> shortFile = BuildImage({kBoot});
    shortFile.resize(127);
    struct Bad {
        const char* what;
        std::string path;
    };
    const Bad bads[] = {
        {"shorter than a header", dir.Write("short.bin", shortFile)},
        {"seventeen chunks",
         dir.Write("long.bin",
                   [] {
                       std::vector<ImageChunk> chunks = {kBoot};
                       // i runs from 1 to 16, giving top bytes 0x31 to 0x40, so every id differs.
                       // With the boot chunk that makes seventeen chunks.
                       for (int i = 1; i < 17; ++i)
                           chunks.push_back(
                               Chunk(MakeBlockId(static_cast<uint8_t>(0x30 + i), 0), "b"));
                       return chunks;
                   }())},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.what);
        EXPECT_EQ(AcceptImageFile(run, bad.path), 0);
        ExpectOneMessage("File format illegal, please check it!", "Error", NoticeLevel::Stop);
        // The block table empties, but typeList and keyOnlyImage stay from the key-only image, and
        // the controls are not refreshed. Only filePath takes the refused path.
        EXPECT_EQ(run.fileBlockCount, 0);
        EXPECT_EQ(run.source.filePath, bad.path);
        EXPECT_EQ(run.source.keyOnlyImage, 1);
        EXPECT_EQ(ListTexts(), std::vector<std::string>{"CASKEY"});
        EXPECT_EQ(controls.pathText, good);
        EXPECT_EQ(controls.entries, std::vector<std::string>{"CASKEY"});
    }
}

TEST_F(UpgradeTypeTest, FilesThatDoNotOpenClearThePathAndNothingElse) {
    UseControls();
    const std::string good = dir.Write("image.bin", {kBoot, kA, kB});
    ASSERT_EQ(AcceptImageFile(run, good), 1);
    // The POSIX version answers an empty string when mkfifo fails, so the assertion stops the test
    // before it opens "".
    const std::string fifo = NotAnOrdinaryFile(dir.Path(""));
    ASSERT_FALSE(fifo.empty());
    // The folder itself, a missing name and a non-regular file each fail to open. Only the path is
    // cleared; the table keeps its three rows.
    for (const std::string& path : {dir.Path("missing.bin"), dir.Path(""), fifo}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(AcceptImageFile(run, path), 0);
        ExpectOneMessage("Can not open file!", "Warning", NoticeLevel::Warning);
        EXPECT_TRUE(run.source.filePath.empty());
        EXPECT_EQ(run.fileBlockCount, 3);
        EXPECT_EQ(controls.pathText, good);
    }
}

TEST_F(UpgradeTypeTest, NextWantsAPathFirstThenAType) {
    ASSERT_EQ(AcceptImageFile(run, dir.Write("image.bin", {kBoot, kA, kB})), 1);
    ASSERT_EQ(NextWith(1), 1);
    const std::vector<int> chosen = Flags();

    run.source.filePath.clear();
    EXPECT_EQ(NextWith(-1), 0);
    ExpectOneMessage("Please enter file!", "Warning", NoticeLevel::Warning);
    // The selected block is reset to -1 even though Next stops at the missing path.
    EXPECT_EQ(run.source.selectedBlock, -1) << "recomputed before the checks";

    // Restores the path accepted earlier, so only the missing type stops Next.
    run.source.filePath = run.source.acceptedPath;
    EXPECT_EQ(NextWith(-1), 0);
    ExpectOneMessage("Please select upgrade type!", "Warning", NoticeLevel::Warning);
    EXPECT_EQ(Flags(), chosen) << "flags change only when the choice is complete";
}

// After a refused file the page still shows the older path and list while the block table is
// empty. Next takes the shown image in again and loads the type the page shows chosen, never the
// list's default in its place.
TEST_F(UpgradeTypeTest, NextAfterARefusedFileLoadsTheShownImageWithTheShownType) {
    UseControls();
    const std::string good = dir.Write("image.bin", {kBoot, kA, kKey, kB});
    ASSERT_EQ(AcceptImageFile(run, good), 1);
    // A hundred zero bytes are refused as an illegal format.
    ASSERT_EQ(AcceptImageFile(run, dir.Write("short.bin", std::vector<uint8_t>(100, 0))), 0);
    ForgetMessages();

    // Next reads this from the controls, together with the good path they still show. Four rows
    // with "allcode" give flags {0,1,1,1}.
    controls.selection = 0;  // "allcode", as the page still shows it
    ASSERT_EQ(ApplyUpgradeType(run), 1);
    ExpectNoMessage();
    EXPECT_EQ(run.source.acceptedPath, good);
    EXPECT_EQ(controls.selection, 0);
    EXPECT_EQ(Flags(), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(run.wholeImage, 0) << "never the whole image with its boot block";
}

// Of two blocks with one name, the one chosen stays chosen.
TEST_F(UpgradeTypeTest, NextAfterARefusedFileKeepsTheVeryEntryOfTwoWithOneName) {
    UseControls();
    // Both "A" rows, 1 and 2, share a text. Selection 2 is the second "A", so the flag must land
    // on row 2 and not on the first row with that name.
    ASSERT_EQ(AcceptImageFile(run, dir.Write("image.bin", {kBoot, kA, kA, kB})), 1);
    ASSERT_EQ(AcceptImageFile(run, dir.Write("short.bin", std::vector<uint8_t>(100, 0))), 0);
    controls.selection = 2;
    ASSERT_EQ(ApplyUpgradeType(run), 1);
    EXPECT_EQ(Flags(), (std::vector<int>{0, 0, 1, 0}));
}

TEST_F(UpgradeTypeTest, NextWithoutAFrontEndAfterARefusedFileRefusesItAgain) {
    // Without UseControls, nothing restores the shown path, so the refused path stays in
    // source.filePath.
    ASSERT_EQ(AcceptImageFile(run, dir.Write("image.bin", {kBoot, kA, kB})), 1);
    ASSERT_EQ(NextWith(1), 1);
    ImageChunk damaged = kA;
    // This CRC value is expected to make the file refused.
    damaged.crc = 0x12345678;
    ASSERT_EQ(AcceptImageFile(run, dir.Write("bad.bin", {kBoot, damaged})), 0);
    ForgetMessages();
    EXPECT_EQ(NextWith(2), 0);
    ExpectOneMessage("File format illegal, please check it!", "Error", NoticeLevel::Stop);
    EXPECT_EQ(run.wholeImage, 0) << "the refused file is never sent whole";
}

TEST_F(UpgradeTypeTest, NextWithATypedPathOfARefusedImageStaysEveryTime) {
    UseControls();
    const std::string good = dir.Write("first.bin", {kBoot, kA, kB});
    ASSERT_EQ(AcceptImageFile(run, good), 1);
    // 300 bytes of 0xFF are refused on every read. Selection 3 would be the whole image.
    controls.pathText = dir.Write("typed-bad.bin", std::vector<uint8_t>(300, 0xFF));
    controls.selection = 3;
    for (int press = 0; press < 2; ++press) {
        EXPECT_EQ(ApplyUpgradeType(run), 0);
        ExpectOneMessage("File format illegal, please check it!", "Error", NoticeLevel::Stop);
        EXPECT_EQ(run.wholeImage, 0);
        EXPECT_EQ(controls.pathText, dir.Path("typed-bad.bin")) << "what the operator typed";
    }
}

// A typed path of another good image: the operator's entry goes on with it when the new list
// has it (by its text, once); otherwise the page stays, shows the new list with nothing chosen
// and says so, and the next Next wants a choice rather than taking the list's default.
struct TypedCase {
    const char* what;
    std::vector<ImageChunk> typed;
    int chosen;                        // entry of kBootABList chosen before Next, -1 for none
    std::vector<std::string> newList;  // the typed image's list
    int kept;                          // entry of newList that goes on, -1 to stay
    const char* message;               // shown when the page stays
    std::vector<int> flags;            // with `kept`
};

void PrintTo(const TypedCase& c, std::ostream* out) {
    *out << c.what;
}

class TypedPath : public UpgradeTypeTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedPath, KeepsTheChosenTypeOrAsksAgain) {
    const TypedCase& c = GetParam();
    UseControls();
    // The first image shows kBootABList. The test then types another path with one of its entries
    // chosen, and Next loads the typed image and refreshes the controls.
    ASSERT_EQ(AcceptImageFile(run, dir.Write("first.bin", {kBoot, kA, kB})), 1);
    ASSERT_EQ(controls.entries, kBootABList);
    const std::string typed = dir.Write("typed.bin", c.typed);
    controls.pathText = typed;
    controls.selection = c.chosen;

    const int result = ApplyUpgradeType(run);
    EXPECT_EQ(run.source.acceptedPath, typed);
    EXPECT_EQ(controls.entries, c.newList);
    EXPECT_EQ(controls.selection, c.kept);
    if (c.kept != -1) {
        EXPECT_EQ(result, 1);
        ExpectNoMessage();
        EXPECT_EQ(Flags(), c.flags);
        // The whole-image flag is on exactly when the kept entry is the whole-image text.
        EXPECT_EQ(run.wholeImage, c.newList[c.kept] == kWholeImageEntry ? 1 : 0);
        return;
    }
    EXPECT_EQ(result, 0);
    ExpectOneMessage(c.message, "Warning", NoticeLevel::Warning);
    // The controls now show selection -1, so a second Next asks for a type instead of taking a
    // default.
    EXPECT_EQ(ApplyUpgradeType(run), 0) << "no choice is made for the operator";
    ExpectOneMessage("Please select upgrade type!", "Warning", NoticeLevel::Warning);
    EXPECT_EQ(run.wholeImage, 0);
}

// A third block absent from the first image, used to shift rows and to make "A" or "B" vanish.
const ImageChunk kC = Chunk(MakeBlockId(0x23, 0x0003), "C");

// An entry goes on by its text. In BlockMovedDown "A" moves from entry 1 to 2, and in WholeImage
// entry 3 becomes entry 2. BlockTwice stays because "A" matches twice. KeyOnlyImage stays because
// "A", "B" and the whole image are all gone.
INSTANTIATE_TEST_SUITE_P(
    Images, TypedPath,
    ::testing::Values(
        TypedCase{"SameBlocks", {kBoot, kA, kB}, 1, kBootABList, 1, "", {0, 1, 0}},
        TypedCase{"BlockMovedDown",
                  {kBoot, kC, kA},
                  1,
                  {"allcode", "C", "A", "allcode + bootloader"},
                  2,
                  "",
                  {0, 0, 1}},
        TypedCase{"BlockMovedUp",
                  {kBoot, kB, kKey},
                  2,
                  {"allcode", "B", "allcode + bootloader"},
                  1,
                  "",
                  {0, 1, 0}},
        TypedCase{
            "Allcode", {kBoot, kC}, 0, {"allcode", "C", "allcode + bootloader"}, 0, "", {0, 1}},
        TypedCase{
            "WholeImage", {kBoot, kC}, 3, {"allcode", "C", "allcode + bootloader"}, 2, "", {0, 0}},
        TypedCase{"BlockMissing",
                  {kBoot, kC},
                  1,
                  {"allcode", "C", "allcode + bootloader"},
                  -1,
                  kTypeListChanged,
                  {}},
        TypedCase{"BlockTwice",
                  {kBoot, kB, kA, kA},
                  1,
                  {"allcode", "B", "A", "A", "allcode + bootloader"},
                  -1,
                  kTypeListChanged,
                  {}},
        TypedCase{"KeyOnlyImage",
                  {Chunk(kKeyBlockId, "CASKEY")},
                  3,
                  {"CASKEY"},
                  -1,
                  kTypeListChanged,
                  {}},
        TypedCase{"NothingChosen",
                  {kBoot, kA, kB},
                  -1,
                  kBootABList,
                  -1,
                  "Please select upgrade type!",
                  {}}),
    [](const auto& test) { return std::string(test.param.what); });

}  // namespace
