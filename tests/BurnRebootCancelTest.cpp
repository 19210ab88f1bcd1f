#include "protocol/BurnRebootCancel.h"

#include <future>
#include <thread>

#include "core/Ids.h"
#include "image/UpgradeType.h"
#include "protocol/DownloadCommands.h"
#include "tests/ReceiverSupport.h"

using namespace std::chrono_literals;

namespace {

class BurnTest : public ReceiverTest {
  protected:
    // A receiver that answers the burn with `script` after its 'O'.
    void Burning(std::vector<std::string> script, uint64_t planBytes = 0x100000) {
        SimOptions options;
        options.download.burnScript = std::move(script);
        Connect(options);
        run.planBytes = planBytes;
    }
    std::vector<std::string> Labels() const {
        std::vector<std::string> shown;
        for (const std::string& line : display.Log()) {
            if (line.rfind("text 1019 ", 0) == 0) shown.push_back(line.substr(10));
        }
        return shown;
    }
};

TEST_F(BurnTest, ProgressIsKilobytesWrittenOverTheLayoutSize) {
    Burning({"B0512\r\n", "B1024\r\n", "B2048\r\n", "F"});
    ASSERT_EQ(BurnFlash(run), 1);
    // After the reset: 512 KiB of 1 MiB, all of it, past the end (shown as 0), and the end.
    EXPECT_EQ(Labels(), (std::vector<std::string>{"0%", "50%", "100%", "0%", "100%"}));
    EXPECT_EQ(display.Position(ids::kBurnBar), 100);
    EXPECT_TRUE(display.Visible(ids::kBurnSucceeded));
    EXPECT_FALSE(display.Visible(ids::kBurnFailed));
    EXPECT_TRUE(display.Enabled(ids::kNext));
    EXPECT_TRUE(display.Enabled(ids::kFinish));
    EXPECT_TRUE(display.Messages().empty());
    EXPECT_EQ(HostSent(), "burn\r");
}

TEST_F(BurnTest, UnknownTagsShowTheLastFigureAgain) {
    Burning({"?", "B0100\r\n", "*", "B 42x\r\n", "F"});
    ASSERT_EQ(BurnFlash(run), 1);
    // 100 KiB of 1 MiB is 9%; " 42x" reads as 42.
    EXPECT_EQ(Labels(), (std::vector<std::string>{"0%", "0%", "9%", "9%", "4%", "100%"}));
}

TEST_F(BurnTest, ErrorAddressIsShown) {
    Burning({"B0256\r\n", "E:0A1B2C\r"});
    EXPECT_EQ(BurnFlash(run), 0);
    auto messages = display.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Burn Flash error, error address:0A1B2C");
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_TRUE(display.Visible(ids::kBurnFailed));
    EXPECT_FALSE(display.Visible(ids::kBurnSucceeded));
}

TEST_F(BurnTest, EndsWithoutAMessageWhenTheReceiverFallsSilent) {
    struct Case {
        const char* what;
        std::vector<std::string> script;
    } cases[] = {{"nothing after the O", {}}, {"a short B", {"B05"}}, {"E cut short", {"E:0A"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Burning(c.script.empty() ? std::vector<std::string>{""} : c.script);
        EXPECT_EQ(BurnCommand(run), 0);
        EXPECT_TRUE(display.Messages().empty());
        run.port.Close();
    }
}

TEST_F(BurnTest, NoEchoNoBurn) {
    Burning({"F"});
    sim->PowerOff();
    EXPECT_EQ(BurnFlash(run), 0);
    EXPECT_EQ(HostSent(), "b") << "stopped at the first missing echo";
    EXPECT_TRUE(display.Messages().empty());
    EXPECT_TRUE(display.Visible(ids::kBurnFailed));
}

TEST_F(BurnTest, LayoutSizeZeroShowsZeroAndTheBurnGoesOn) {
    Burning({"B0512\r\n", "F"}, 0);
    ASSERT_EQ(BurnFlash(run), 1);
    EXPECT_EQ(Labels(), (std::vector<std::string>{"0%", "0%", "100%"}));
}

TEST_F(BurnTest, RebootIsEchoedAndClosesThePort) {
    Connect(SimOptions{});
    ASSERT_EQ(RebootReceiver(run), 1);
    EXPECT_FALSE(run.port.IsOpen());
    EXPECT_EQ(HostSent(), "reboot\r");
    EXPECT_TRUE(sim->WaitUntil([this] { return sim->Download().reboots == 1; }, 2s));
    EXPECT_EQ(RebootReceiver(run), 0) << "closed: nothing is sent";
    EXPECT_EQ(HostSent(), "reboot\r");
}

TEST_F(BurnTest, RebootWithoutEchoLeavesThePortOpen) {
    Connect(SimOptions{});
    sim->PowerOff();
    EXPECT_EQ(RebootReceiver(run), 0);
    EXPECT_TRUE(run.port.IsOpen());
}

TEST_F(ReceiverTest, CancelDuringATransferEndsItAfterAWholeFrame) {
    SimOptions options;
    options.baud = 115200;  // frames take their time on the line
    std::vector<ImageChunk> image = {Chunk(kBootId, "boot", 300), Chunk(kIdA, "A", 30000)};
    options.flash = FlashOf(image);
    Connect(options);
    ASSERT_EQ(AcceptImageFile(run, UseImage(image)), 1);
    run.wholeImage = 1;
    ASSERT_EQ(SendAddressCommand(run), 1);
    auto job = std::async(std::launch::async, [this] { return DownloadBlocks(run); });
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->Download().framesAccepted >= 3; }, 20s));
    EXPECT_EQ(run.page2.transferring, 1);
    EXPECT_EQ(OnCancelJob(run), 1);
    run.port.Close();
    EXPECT_EQ(job.get(), 0);
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->Download().abandoned == 1; }, 5s));

    std::this_thread::sleep_for(200ms);
    std::string sent = HostSent();
    const std::string marker = "TIXE_DMC";
    ASSERT_GE(sent.size(), marker.size());
    EXPECT_EQ(sent.substr(sent.size() - marker.size()), marker) << "nothing after the marker";
    size_t framesStart = sent.find("\r", sent.find("transferraw")) + 1;
    size_t frameBytes = sent.size() - marker.size() - framesStart;
    EXPECT_EQ(frameBytes % (1024 + 4), 0u) << "the marker follows a whole frame";
    EXPECT_GE(frameBytes / (1024 + 4), 3u);
}

TEST_F(ReceiverTest, CancelWithNoJobStillTellsTheReceiverButNotInUploadMode) {
    Connect(SimOptions{});
    EXPECT_EQ(OnCancelJob(run), 1);
    EXPECT_TRUE(sim->WaitUntil([this] { return HostSent() == "TIXE_DMC"; }, 2s));
    run.port.Close();
    EXPECT_EQ(OnCancelJob(run), 1) << "a closed port sends nothing";

    RecordingDisplay shown;
    RunState upload{shown, kTestPoll};
    upload.page1.downloadMode = 0;
    upload.page1.uploadMode = 1;
    ReceiverSim other;
    ASSERT_TRUE(other.Start());
    ASSERT_EQ(upload.port.Open(other.SlavePath(), 115200), 1);
    EXPECT_EQ(OnCancelJob(upload), 1);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(other.LineTranscript().Bytes(Transcript::Direction::FromHost).empty());
    EXPECT_TRUE(upload.port.IsOpen());
}

}  // namespace
