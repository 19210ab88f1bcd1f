/*
 * Checks how the wizard view turns progress and stage events into bar positions, percent labels
 * and pages, observed through RecordingDisplay. It also checks the state a RunState starts in,
 * that freeing its lists can be repeated, and that its pause can be stopped.
 */
#include <gtest/gtest.h>

#include "app/WizardIds.h"
#include "core/Progress.h"
#include "core/RunState.h"
#include "tests/RecordingDisplay.h"

namespace {

TEST(Progress, TheWizardShowsTheFigureOnTheBarAndItsPercentLabel) {
    RecordingDisplay display;
    display.OnProgress(ProgressEvent{ProgressOf::Data, 370, 1000, 37});
    EXPECT_EQ(display.Position(ids::kTransferBar), 37);
    EXPECT_EQ(display.Text(ids::kTransferPercent), "37%");
    // A dump's progress fills the same transfer bar and percent label as data.
    display.OnProgress(ProgressEvent{ProgressOf::Dump, 10, 1000, 1});
    EXPECT_EQ(display.Text(ids::kTransferPercent), "1%") << "a dump fills the transfer bar";
    display.OnProgress(ProgressEvent{ProgressOf::Burn, 100, 100, 100});
    EXPECT_EQ(display.Position(ids::kBurnBar), 100);
    EXPECT_EQ(display.Text(ids::kBurnPercent), "100%");
}

TEST(Progress, TheBurnStartsFromZeroAfterAFullBar) {
    RecordingDisplay display;
    display.OnProgress(ProgressEvent{ProgressOf::Burn, 100, 100, 100});
    // Starting the burn resets the burn bar to 0 even after a full bar. It also sets the range to
    // 0 to 100, shows the bar and brings up page 2.
    display.OnStage(StageEvent{Stage::Burn, StageStep::Started, {}, {}});
    EXPECT_EQ(display.Position(ids::kBurnBar), 0);
    EXPECT_EQ(display.Text(ids::kBurnPercent), "0%");
    EXPECT_EQ(display.Range(ids::kBurnBar), std::make_pair(0, 100));
    EXPECT_TRUE(display.Visible(ids::kBurnBar));
    EXPECT_EQ(display.Pages(), std::vector<int>{2});
}

TEST(Progress, ReportedOnlyWhenThePercentChangesAndNeverPast100) {
    RecordingDisplay display;
    int shown = 0;
    for (uint64_t done : {0u, 5u, 10u, 15u, 20u, 20u, 2000u})
        ShowProgress(display, ProgressOf::Data, done, 20, ProgressRule::OnChange, shown);
    std::vector<std::string> expected = {
        "position 1012 25", "text 1013 25%", "position 1012 50",  "text 1013 50%",
        "position 1012 75", "text 1013 75%", "position 1012 100", "text 1013 100%"};
    EXPECT_EQ(display.Log(), expected);
    // The burn's rule: every report, a senseless one as 0.
    ShowProgress(display, ProgressOf::Burn, 2000, 20, ProgressRule::Every, shown);
    EXPECT_EQ(display.Text(ids::kBurnPercent), "0%");
    ShowProgress(display, ProgressOf::Burn, 5, 0, ProgressRule::Every, shown);
    EXPECT_EQ(display.Text(ids::kBurnPercent), "0%") << "no total";
}

TEST(RunState, StartsAsTheWizardShowsItFirst) {
    RecordingDisplay display;
    RunState run{display};
    // Port index 0 is the first entry of the port list; the type and key block start unselected at
    // -1.
    EXPECT_EQ(run.source.portIndex, 0) << "COM1";
    EXPECT_EQ(run.source.typeIndex, -1);
    EXPECT_EQ(run.source.keyBlockIndex, -1);
    EXPECT_EQ(run.source.mode, RunMode::Download);
    EXPECT_TRUE(run.source.filePath.empty());
    EXPECT_FALSE(run.gate.Transferring());
    EXPECT_FALSE(run.port.IsOpen());
    for (const FileBlock& row : run.fileBlocks)
        EXPECT_TRUE(row.name.empty());
    // Constructing the run makes no call on the display.
    EXPECT_TRUE(display.Log().empty()) << "building the run shows nothing";
}

TEST(RunState, FreeingTheListsTwiceIsHarmless) {
    RecordingDisplay display;
    RunState run{display};
    run.receiverBlocks.resize(3);
    run.plan.resize(4);
    // Both lists are emptied; the second call, on lists already empty, must leave them empty.
    run.FreeLists();
    EXPECT_TRUE(run.receiverBlocks.empty());
    EXPECT_TRUE(run.plan.empty());
    run.FreeLists();
    EXPECT_TRUE(run.plan.empty());
}

TEST(RunState, PauseEndsEarlyOnStop) {
    RecordingDisplay display;
    RunState run{display};
    // Pause answers true when the whole time passes with no stop requested.
    EXPECT_TRUE(run.Pause(std::chrono::milliseconds(1)));
    run.stop.Request();
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(run.Pause(std::chrono::seconds(5)));
    // A stop requested before the pause must end a 5 s pause at once, well under 1 s.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // Reset clears the request, so the next pause runs its full time again.
    run.stop.Reset();
    EXPECT_TRUE(run.Pause(std::chrono::milliseconds(1)));
}

}  // namespace
