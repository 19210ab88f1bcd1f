#pragma once

// The receiver cycle on its thread against a simulated receiver, for the tests of its roads.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WizardIds.h"
#include "image/UpgradeType.h"
#include "jobs/ReceiverCycle.h"
#include "tests/ReceiverSupport.h"

using namespace std::chrono_literals;

inline constexpr auto kPause = 1000ms;

// A cycle over the run of ReceiverTest, set up for a download or a dump.
class ReceiverCycleTest : public ReceiverTest {
  protected:
    CycleSettings settings{kPause, 300ms, 1};
    std::unique_ptr<ReceiverCycle> cycle;
    DumpFile dumpTarget;  // an upload's file, handed to the cycle at its start

    void MakeCycle() { cycle = std::make_unique<ReceiverCycle>(run, settings); }
    // A download of the newer release into a receiver holding the older one, as `type` of the
    // upgrade type list.
    void SetUpDownload(SimOptions options = {}, const std::string& type = "allcode") {
        if (options.flash.empty()) options.flash = FlashOf(Release(0));
        sim = std::make_unique<ReceiverSim>(std::move(options));
        ASSERT_TRUE(sim->Start());
        run.source.portName = sim->SlavePath();
        ASSERT_EQ(AcceptImageFile(run, UseImage(Release(1))), 1);
        const auto& list = run.source.typeList;
        const auto entry = std::find_if(list.begin(), list.end(),
                                        [&](const UpgradeTypeEntry& e) { return e.text == type; });
        ASSERT_NE(entry, list.end()) << type;
        run.source.typeIndex = static_cast<int>(entry - list.begin());
        ASSERT_EQ(ApplyUpgradeType(run), 1);
        MakeCycle();
    }
    // A dump of a receiver holding `flash` into dump.bin in the test's folder.
    void SetUpDump(const std::vector<uint8_t>& flash) {
        SimOptions options;
        options.flash = flash;
        sim = std::make_unique<ReceiverSim>(std::move(options));
        ASSERT_TRUE(sim->Start());
        run.source.portName = sim->SlavePath();
        run.source.mode = RunMode::Upload;
        run.source.filePath = files.Path("dump.bin");
        ASSERT_EQ(dumpTarget.Create(run.source.filePath, true), CreateResult::Created);
        MakeCycle();
    }
    CycleEnd End() {
        std::optional<CycleEnd> end = display.WaitForEnd(60s);
        EXPECT_TRUE(end.has_value()) << "the cycle never ended";
        cycle->Join();
        return end.value_or(CycleEnd::Served);
    }
    std::vector<ReceiverReport> Reports() { return display.Reports(); }
    void ExpectDownloadFailurePage() {
        EXPECT_TRUE(display.Visible(ids::kTransferFailed));
        EXPECT_TRUE(display.Enabled(ids::kBack));
        EXPECT_FALSE(display.Enabled(ids::kNext));
        EXPECT_FALSE(display.Enabled(ids::kFinish));
        EXPECT_TRUE(display.Enabled(ids::kCancel));
        EXPECT_FALSE(run.port.IsOpen());
        EXPECT_TRUE(run.receiverBlocks.empty());
        EXPECT_TRUE(run.plan.empty());
    }
};
