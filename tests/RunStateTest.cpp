#include <gtest/gtest.h>

#include "core/Ids.h"
#include "core/Progress.h"
#include "core/RunState.h"
#include "tests/RecordingDisplay.h"

namespace {

TEST(Progress, ReportSetsTheBarAndThePercentLabel) {
    RecordingDisplay display;
    ReportProgress(display, ids::kTransferBar, ids::kTransferPercent, 37);
    EXPECT_EQ(display.Position(ids::kTransferBar), 37);
    EXPECT_EQ(display.Text(ids::kTransferPercent), "37%");
    // Shown as given: each stage applies its own clamp before it calls.
    ReportProgress(display, ids::kBurnBar, ids::kBurnPercent, 102);
    EXPECT_EQ(display.Text(ids::kBurnPercent), "102%");
}

TEST(Progress, ResetAfterAFullBarLeavesZeroAndTheRange) {
    RecordingDisplay display;
    ReportProgress(display, ids::kBurnBar, ids::kBurnPercent, 100);
    ResetProgress(display, ids::kBurnBar, ids::kBurnPercent);
    EXPECT_EQ(display.Position(ids::kBurnBar), 0);
    EXPECT_EQ(display.Text(ids::kBurnPercent), "0%");
    EXPECT_EQ(display.Range(ids::kBurnBar), std::make_pair(0, 100));
    std::vector<std::string> expected = {"position 1018 100", "text 1019 100%", "position 1018 0",
                                         "text 1019 0%", "range 1018 0 100"};
    EXPECT_EQ(display.Log(), expected);
}

TEST(RunState, StartsAsTheWizardShowsItFirst) {
    RecordingDisplay display;
    RunState run{display};
    EXPECT_EQ(run.page1.portIndex, 0) << "COM1";
    EXPECT_EQ(run.page1.typeIndex, -1);
    EXPECT_EQ(run.page1.keyBlockIndex, -1);
    EXPECT_EQ(run.page1.downloadMode, 1);
    EXPECT_EQ(run.page1.uploadMode, 0);
    EXPECT_TRUE(run.page1.filePath.empty());
    EXPECT_FALSE(run.page1.dumpFile.Valid());
    EXPECT_EQ(run.page2.transferring, 0);
    EXPECT_FALSE(run.port.IsOpen());
    for (const FileBlock& row : run.fileBlocks)
        EXPECT_TRUE(row.name.empty());
    EXPECT_TRUE(display.Log().empty()) << "building the run shows nothing";
}

TEST(RunState, FreeingTheListsTwiceIsHarmless) {
    RecordingDisplay display;
    RunState run{display};
    run.receiverBlocks.resize(3);
    run.plan.resize(4);
    run.FreeLists();
    EXPECT_TRUE(run.receiverBlocks.empty());
    EXPECT_TRUE(run.plan.empty());
    run.FreeLists();
    EXPECT_TRUE(run.plan.empty());
}

TEST(RunState, PauseEndsEarlyOnStop) {
    RecordingDisplay display;
    RunState run{display};
    EXPECT_TRUE(run.Pause(std::chrono::milliseconds(1)));
    run.stop.Request();
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(run.Pause(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    run.stop.Reset();
    EXPECT_TRUE(run.Pause(std::chrono::milliseconds(1)));
}

}  // namespace
