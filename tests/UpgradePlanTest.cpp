/*
 * Tests how BuildPlan turns a receiver's block list and an image's block table into plan steps,
 * and what CompareBlockLists returns for each kind of difference. The fixture writes both lists
 * straight into a RunState. Each test then sets flashSize and calls BuildPlan. The flattened plan,
 * planBytes, progressTotal, the failure kind and the display's messages and questions are then
 * checked. Refusals either show a message or, when the plan does not fit the flash, set only an
 * Incompatible failure.
 */
#include "protocol/UpgradePlan.h"

#include <gtest/gtest.h>

#include "core/RunState.h"
#include "tests/RecordingDisplay.h"

namespace {

// One block row. The same rows can feed both the receiver list and the image table, so the tests
// can make the two sides equal and then change single fields.
struct Row {
    uint32_t id;
    uint32_t length;
    uint32_t nextOffset;
};

// Block lists of both sides, set straight into the run.
class UpgradePlanTest : public ::testing::Test {
  protected:
    RecordingDisplay display;
    RunState run{display};

    // Clears the list first, so each call replaces the receiver's blocks rather than adding to
    // them.
    void Receiver(const std::vector<Row>& rows) {
        run.receiverBlocks.clear();
        for (const Row& row : rows) {
            ReceiverBlock block;
            block.id = row.id;
            block.length = row.length;
            block.nextOffset = row.nextOffset;
            run.receiverBlocks.push_back(block);
        }
    }
    // The image's table; `chosen` is the selected row (0: "allcode", every row from 1 on).
    void Image(const std::vector<Row>& rows, int chosen) {
        // fileBlocks is written by index, not appended, so it must already hold rows.size()
        // entries; entries past the new count keep their old values.
        run.fileBlockCount = static_cast<int>(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            FileBlock& block = run.fileBlocks[i];
            block.id = rows[i].id;
            block.length = rows[i].length;
            block.nextOffset = rows[i].nextOffset;
            // With four rows, chosen 0 selects rows 1, 2 and 3 and leaves row 0 unselected; chosen
            // 2 selects only row 2.
            block.selected = chosen == 0 ? (i > 0) : static_cast<int>(i) == chosen;
        }
    }
    // Flattens each step to kind, index and size, so a whole plan can be compared in one
    // EXPECT_EQ.
    std::vector<std::tuple<int, int, uint32_t>> Plan() const {
        std::vector<std::tuple<int, int, uint32_t>> rows;
        for (const PlanStep& step : run.plan)
            rows.emplace_back(step.kind, step.index, step.size);
        return rows;
    }
};

// Row 0 stands as the boot block in every test; its nextOffset 0x10000 is where the receiver's
// boot block ends.
const std::vector<Row> kFour = {
    {0xB0, 0x3F0, 0x10000}, {0x11, 2032, 0x1000}, {0x22, 1484, 0x800}, {0x33, 100, 0}};

TEST_F(UpgradePlanTest, OneBlockChosenKeepsTheReceiversLayout) {
    Receiver(kFour);
    Image(kFour, 2);
    run.flashSize = 0x200000;
    ASSERT_TRUE(BuildPlan(run));
    using T = std::tuple<int, int, uint32_t>;
    // Only the chosen row becomes a transfer. Every other row is moved, and each step's size is
    // that row's nextOffset.
    std::vector<T> expected = {T{PLAN_MOVE, 0, 0x10000}, T{PLAN_MOVE, 1, 0x1000},
                               T{PLAN_TRANSFER, 2, 0x800}, T{PLAN_MOVE, 3, 0}};
    EXPECT_EQ(Plan(), expected);
    // 0x1000 + 0x800 + 116 = 6260; row 0's 0x10000 is not counted.
    EXPECT_EQ(run.planBytes, 0x1000u + 0x800 + (100 + 16)) << "the last block counts length + 16";
    // Every non-boot row counts length + 16 here, moved or transferred: 2048 + 1500 + 116 = 3664.
    EXPECT_EQ(run.progressTotal, (2032u + 16) + (1484 + 16) + (100 + 16));
}

// With allcode, the receiver's extra fifth row neither adds a step nor raises a message or
// question.
TEST_F(UpgradePlanTest, AllcodeFollowsTheImageWhateverTheReceiverHas) {
    for (size_t receiverRows : {4u, 5u}) {
        SCOPED_TRACE(receiverRows);
        auto rows = kFour;
        if (receiverRows == 5) rows.push_back({0x44, 10, 0});
        Receiver(rows);
        Image(kFour, 0);
        run.flashSize = 0x200000;
        ASSERT_TRUE(BuildPlan(run));
        using T = std::tuple<int, int, uint32_t>;
        std::vector<T> expected = {T{PLAN_MOVE, 0, 0x10000}, T{PLAN_TRANSFER, 1, 0x1000},
                                   T{PLAN_TRANSFER, 2, 0x800}, T{PLAN_TRANSFER, 3, 0}};
        EXPECT_EQ(Plan(), expected);
        EXPECT_TRUE(display.Messages().empty());
        EXPECT_TRUE(display.Log().empty()) << "no question either";
    }
}

TEST_F(UpgradePlanTest, DifferentBlockCountWithOneBlockChosenIsRefused) {
    auto five = kFour;
    five.push_back({0x44, 10, 0});
    Receiver(five);
    Image(kFour, 1);
    EXPECT_EQ(CompareBlockLists(run), 1);
    EXPECT_FALSE(BuildPlan(run));
    ASSERT_EQ(display.Messages().size(), 1u);
    EXPECT_EQ(display.Messages()[0].text, "Block number not match, please upgrade all code.");
    EXPECT_EQ(display.Messages()[0].caption, "Error");
    EXPECT_TRUE(run.plan.empty());
}

// The display is given to RunState at construction, so each answer needs its own display and a
// fresh RunState copied from run.
TEST_F(UpgradePlanTest, DifferingListsAskTheOperator) {
    auto moved = kFour;
    moved[2].nextOffset = 0x900;
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes);
        Receiver(moved);
        Image(kFour, 1);
        run.flashSize = 0x200000;
        run.plan.clear();
        RecordingDisplay asked;
        asked.answerYes = yes;
        RunState fresh{asked};
        fresh.receiverBlocks = run.receiverBlocks;
        fresh.fileBlocks = run.fileBlocks;
        fresh.fileBlockCount = run.fileBlockCount;
        fresh.flashSize = run.flashSize;
        EXPECT_EQ(CompareBlockLists(fresh), 3);
        EXPECT_EQ(static_cast<bool>(BuildPlan(fresh)), yes);
        std::vector<std::string> question = {
            "ask keyupgrade: Block list not match, upgrade all code is suggested.\nAre you sure "
            "to continue?"};
        EXPECT_EQ(asked.Log(), question);
        // A yes builds all four steps; a no leaves the plan empty and BuildPlan false.
        ASSERT_EQ(fresh.plan.size(), yes ? 4u : 0u) << "the receiver's four rows, or none";
        if (yes) {
            EXPECT_EQ(fresh.plan[1].kind, PLAN_TRANSFER);
        }
    }
}

TEST_F(UpgradePlanTest, ComparisonSkipsTheBootBlock) {
    auto otherBoot = kFour;
    // Every field of row 0 differs, yet the lists still compare as equal.
    otherBoot[0] = {0xBB, 1, 2};
    Receiver(otherBoot);
    Image(kFour, 1);
    EXPECT_EQ(CompareBlockLists(run), 0);
    auto otherId = kFour;
    otherId[3].id = 0x99;
    Receiver(otherId);
    EXPECT_EQ(CompareBlockLists(run), 2);
}

// The chosen row's id 0x77 is missing from the receiver. The answered question lets the plan
// build, but with nothing to transfer.
TEST_F(UpgradePlanTest, ChosenBlockTheReceiverLacksLeavesOnlyMoves) {
    Receiver(kFour);
    auto image = kFour;
    image[2].id = 0x77;
    Receiver(image);
    run.receiverBlocks[2].id = 0x22;  // the lists still compare as different ids ...
    Image(image, 2);
    display.answerYes = true;  // ... so the operator is asked, and goes on
    run.flashSize = 0x200000;
    ASSERT_TRUE(BuildPlan(run));
    for (const PlanStep& step : run.plan)
        EXPECT_EQ(step.kind, PLAN_MOVE);
}

// Only the boot block's move remains, so planBytes and progressTotal are both 0, while the fit
// test still needs its 0x10000 bytes.
TEST_F(UpgradePlanTest, OneRowImagePlansNothingButTheBootBlock) {
    Receiver(kFour);
    Image({kFour[0]}, 0);
    run.flashSize = 0x10000;
    ASSERT_TRUE(BuildPlan(run));
    EXPECT_EQ(run.plan.size(), 1u);
    EXPECT_EQ(run.planBytes, 0u);
    EXPECT_EQ(run.progressTotal, 0u);
    run.flashSize = 0xFFFF;
    EXPECT_FALSE(BuildPlan(run)) << "the boot block alone does not fit";
}

// needed = 65536 + 4096 + 2048 + 116 = 71796 bytes; that exact size fits and one byte less does
// not.
TEST_F(UpgradePlanTest, FitTestAtTheFlashSizeAndOneByteOver) {
    Receiver(kFour);
    Image(kFour, 0);
    const uint64_t needed = 0x10000 + 0x1000 + 0x800 + (100 + 16);
    run.flashSize = static_cast<uint32_t>(needed);
    EXPECT_TRUE(BuildPlan(run));
    run.flashSize = static_cast<uint32_t>(needed - 1);
    EXPECT_FALSE(BuildPlan(run));
    EXPECT_TRUE(display.Messages().empty()) << "no message when it does not fit";
}

// The layout starts at whichever boot end is larger, image or receiver. A key-only image counts
// the receiver's 0x10000 plus its own chunk as 80 + 16.
TEST_F(UpgradePlanTest, FitTestCountsWhereTheLayoutReallyBegins) {
    // The receiver's boot block ends at 0x10000; "address" starts the layout behind the image's
    // boot chunk, or behind the receiver's boot block for a key-only image.
    struct Case {
        const char* what;
        uint32_t imageBoot;  // nextOffset of file row 0
        bool keyOnly;
        uint64_t needed;  // the least flash that holds the plan
    } cases[] = {
        {"image boot slot larger than the receiver's", 0x20000, false,
         0x20000 + 0x1000 + 0x800 + (100 + 16)},
        {"image boot slot smaller than the receiver's", 0x8000, false,
         0x10000 + 0x1000 + 0x800 + (100 + 16)},
        {"key-only image, whose one chunk says nothing of the boot block", 0x40000, true,
         0x10000 + 0x1000 + 0x800 + (80 + 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver(kFour);
        run.source.keyOnlyImage = c.keyOnly ? 1 : 0;
        if (c.keyOnly) {
            Image({{0x33, 80, c.imageBoot}}, 0);
            run.fileBlocks[0].selected = 1;
        } else {
            auto image = kFour;
            image[0].nextOffset = c.imageBoot;
            Image(image, 0);
        }
        // Resets the failure left by the previous case's refusal, so the success check sees only
        // this case.
        run.failure = Failure{};
        run.flashSize = static_cast<uint32_t>(c.needed);
        EXPECT_TRUE(BuildPlan(run));
        EXPECT_FALSE(run.failure.Failed());
        run.flashSize = static_cast<uint32_t>(c.needed - 1);
        EXPECT_FALSE(BuildPlan(run));
        // A plan too large for the flash is refused as Incompatible, without any message to the
        // operator.
        EXPECT_EQ(run.failure.kind, FailureKind::Incompatible);
    }
    EXPECT_TRUE(display.Messages().empty()) << "no message when it does not fit";
}

// 0xFFFF0000 + 0x20000 = 0x100010000. planBytes holds it in 64 bits and so exceeds the 0x200000
// flash; truncated to 32 bits it would be 0x10000.
TEST_F(UpgradePlanTest, HugeSizesCannotWrapPastTheFitTest) {
    // Two blocks whose offsets add up to just over 4 GiB would wrap to a few bytes in 32 bits.
    Receiver({{0xB0, 0x3F0, 0x10000}, {0x11, 10, 0xFFFF0000u}, {0x22, 10, 0x20000}});
    Image({{0xB0, 0x3F0, 0x10000}, {0x11, 10, 0xFFFF0000u}, {0x22, 10, 0x20000}}, 0);
    run.flashSize = 0x200000;
    EXPECT_FALSE(BuildPlan(run));
    EXPECT_EQ(run.planBytes, 0xFFFF0000ull + 0x20000);
}

// File row 0 takes the place of the receiver's last row (0x33). The transfer keeps index 0 from
// the image but size 0 from the receiver row, and the rows before it are moved.
TEST_F(UpgradePlanTest, KeyOnlyImageTakesTheKeyBlocksPlace) {
    Receiver(kFour);
    run.source.keyOnlyImage = 1;
    Image({{0x33, 80, 0}}, 0);
    run.fileBlocks[0].selected = 1;
    run.flashSize = 0x200000;
    ASSERT_TRUE(BuildPlan(run));
    using T = std::tuple<int, int, uint32_t>;
    std::vector<T> expected = {T{PLAN_MOVE, 0, 0x10000}, T{PLAN_MOVE, 1, 0x1000},
                               T{PLAN_MOVE, 2, 0x800}, T{PLAN_TRANSFER, 0, 0}};
    EXPECT_EQ(Plan(), expected) << "the receiver row's size stays";
    EXPECT_TRUE(display.Log().empty()) << "no comparison, no question";
}

// An empty receiver list fails before any plan is built, with a transfer error message.
TEST_F(UpgradePlanTest, ReceiverWithoutBlocksIsRefused) {
    Receiver({});
    Image(kFour, 0);
    run.flashSize = 0x200000;
    EXPECT_FALSE(BuildPlan(run));
    ASSERT_EQ(display.Messages().size(), 1u);
    EXPECT_EQ(display.Messages()[0].text, "STB information transfer error");
}

}  // namespace
