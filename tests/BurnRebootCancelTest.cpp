/*
 * Checks the burn, the reboot and a stop against the simulated receiver. BurnTest scripts what the
 * receiver sends after its 'O' and reads back the burn page's percentage labels, messages and
 * failure kind from the recording display. The reboot tests check the echo and whether the port is
 * left open. The stop tests run a transfer on another thread, interrupt it and check through the
 * line transcript and the TransferGate that a marker follows only a whole frame, and only when a
 * download transfer is under way.
 */
#include "protocol/BurnRebootCancel.h"

#include <future>
#include <thread>

#include "app/WizardIds.h"
#include "image/UpgradeType.h"
#include "protocol/DownloadCommands.h"
#include "tests/ReceiverSupport.h"

using namespace std::chrono_literals;

namespace {

// Fixture on ReceiverTest, which supplies the simulator, the run state, the recording display,
// Connect and HostSent used here.
class BurnTest : public ReceiverTest {
  protected:
    // A receiver that answers the burn with `script` after its 'O'.
    void Burning(std::vector<std::string> script, uint64_t planBytes = 0x100000) {
        SimOptions options;
        options.download.burnScript = std::move(script);
        Connect(options);
        // planBytes is set after Connect and is the layout size the kilobyte figures are measured
        // against; the default 0x100000 is 1 MiB, so "B1024" reads as 100%.
        run.planBytes = planBytes;
    }
    // Keeps the text after the 10-character "text 1019 " prefix of each logged label line, in the
    // order shown, so a repeated figure appears twice.
    std::vector<std::string> Labels() const {
        std::vector<std::string> shown;
        for (const std::string& line : display.Log()) {
            if (line.rfind("text 1019 ", 0) == 0) shown.push_back(line.substr(10));
        }
        return shown;
    }
};

TEST_F(BurnTest, ProgressIsKilobytesWrittenOverTheLayoutSize) {
    // Each figure after 'B' is in KiB: 512 of 1024 gives 50%, 1024 gives 100%, 2048 gives 200%,
    // which is shown as 0%, and "F" ends the burn at 100%.
    Burning({"B0512\r\n", "B1024\r\n", "B2048\r\n", "F"});
    ASSERT_TRUE(BurnFlash(run));
    // After the reset: 512 KiB of 1 MiB, all of it, past the end (shown as 0), and the end.
    EXPECT_EQ(Labels(), (std::vector<std::string>{"0%", "50%", "100%", "0%", "100%"}));
    EXPECT_EQ(display.Position(ids::kBurnBar), 100);
    EXPECT_TRUE(display.Visible(ids::kBurnSucceeded));
    EXPECT_FALSE(display.Visible(ids::kBurnFailed));
    EXPECT_TRUE(display.Enabled(ids::kNext));
    EXPECT_TRUE(display.Enabled(ids::kFinish));
    EXPECT_TRUE(display.Messages().empty());
    // Only the burn command crosses the line from the host; the progress answers add nothing to
    // what the host sent.
    EXPECT_EQ(HostSent(), "burn\r");
}

TEST_F(BurnTest, UnknownTagsShowTheLastFigureAgain) {
    // "?" and "*" are unknown tags and repeat the previous figure; " 42x" gives 42 KiB, and 42 *
    // 100 / 1024 rounds down to 4%.
    Burning({"?", "B0100\r\n", "*", "B 42x\r\n", "F"});
    ASSERT_TRUE(BurnFlash(run));
    // 100 KiB of 1 MiB is 9%; " 42x" reads as 42.
    EXPECT_EQ(Labels(), (std::vector<std::string>{"0%", "0%", "9%", "9%", "4%", "100%"}));
}

TEST_F(BurnTest, ErrorAddressIsShown) {
    // A figure, then an "E:" answer whose address is copied into the message, so the burn returns
    // false.
    Burning({"B0256\r\n", "E:0A1B2C\r"});
    EXPECT_FALSE(BurnFlash(run));
    auto messages = display.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Burn Flash error, error address:0A1B2C");
    EXPECT_EQ(messages[0].caption, "Error");
    // The job's failure page follows from the failure (page 3's "Burn flash failed.").
    EXPECT_EQ(run.failure.kind, FailureKind::Refused);
    EXPECT_FALSE(display.Visible(ids::kBurnSucceeded));
}

TEST_F(BurnTest, EndsWithoutAMessageWhenTheReceiverFallsSilent) {
    struct Case {
        const char* what;
        std::vector<std::string> script;
    } cases[] = {{"nothing after the O", {}}, {"a short B", {"B05"}}, {"E cut short", {"E:0A"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty script is replaced by one empty piece, so the receiver sends nothing after its
        // 'O'.
        Burning(c.script.empty() ? std::vector<std::string>{""} : c.script);
        // BurnCommand alone, so no page failure is set up; each case closes the port before the
        // next Burning connects again.
        EXPECT_FALSE(BurnCommand(run));
        EXPECT_TRUE(display.Messages().empty());
        run.port.Close();
    }
}

TEST_F(BurnTest, NoEchoNoBurn) {
    Burning({"F"});
    // Powered off after the connection is made, so the first byte of "burn" gets no echo and the
    // command stops there.
    sim->PowerOff();
    EXPECT_FALSE(BurnFlash(run));
    EXPECT_EQ(HostSent(), "b") << "stopped at the first missing echo";
    EXPECT_TRUE(display.Messages().empty());
    EXPECT_EQ(run.failure.kind, FailureKind::NoAnswer);
}

TEST_F(BurnTest, LayoutSizeZeroShowsZeroAndTheBurnGoesOn) {
    // With a layout size of zero every figure is shown as 0%, and the "F" still gives 100%.
    Burning({"B0512\r\n", "F"}, 0);
    ASSERT_TRUE(BurnFlash(run));
    EXPECT_EQ(Labels(), (std::vector<std::string>{"0%", "0%", "100%"}));
}

TEST_F(BurnTest, RebootIsEchoedAndClosesThePort) {
    Connect(SimOptions{});
    ASSERT_TRUE(RebootReceiver(run));
    EXPECT_FALSE(run.port.IsOpen());
    EXPECT_EQ(HostSent(), "reboot\r");
    // The reboot is counted on the simulator's thread, so the test waits for it; a second call on
    // the closed port sends nothing more.
    EXPECT_TRUE(sim->WaitUntil([this] { return sim->Download().reboots == 1; }, 2s));
    EXPECT_FALSE(RebootReceiver(run)) << "closed: nothing is sent";
    EXPECT_EQ(HostSent(), "reboot\r");
}

TEST_F(BurnTest, RebootWithoutEchoLeavesThePortOpen) {
    Connect(SimOptions{});
    // Without the echo the port stays open, unlike a successful reboot.
    sim->PowerOff();
    EXPECT_FALSE(RebootReceiver(run));
    EXPECT_TRUE(run.port.IsOpen());
}

TEST_F(ReceiverTest, StopDuringATransferEndsItAfterAWholeFrame) {
    SimOptions options;
    options.baud = 115200;  // frames take their time on the line
    // A 300-byte boot chunk and a 30000-byte block, enough frames to be caught in the middle at
    // 115200 baud.
    std::vector<ImageChunk> image = {Chunk(kBootId, "boot", 300), Chunk(kIdA, "A", 30000)};
    options.flash = FlashOf(image);
    Connect(options);
    ASSERT_EQ(AcceptImageFile(run, UseImage(image)), 1);
    run.wholeImage = 1;
    ASSERT_TRUE(SendAddressCommand(run));
    // The transfer runs on its own thread so this thread can interrupt it once three frames are
    // accepted.
    auto job = std::async(std::launch::async, [this] { return DownloadBlocks(run); });
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->Download().framesAccepted >= 3; }, 20s));
    EXPECT_TRUE(run.gate.Transferring());
    InterruptRun(run);  // returns at once; the job's wait ends
    EXPECT_FALSE(job.get());
    EndStoppedRun(run);
    EXPECT_FALSE(run.port.IsOpen());
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->Download().abandoned == 1; }, 5s));

    // Gives the marker's bytes time to reach the simulator before the host's bytes are read.
    std::this_thread::sleep_for(200ms);
    std::string sent = HostSent();
    const std::string marker = "TIXE_DMC";
    ASSERT_GE(sent.size(), marker.size());
    EXPECT_EQ(sent.substr(sent.size() - marker.size()), marker) << "nothing after the marker";
    // Frames begin one past the first "\r" after "transferraw"; each is 1024 + 4 bytes, so the
    // bytes between there and the marker must be a whole number of frames.
    size_t framesStart = sent.find("\r", sent.find("transferraw")) + 1;
    size_t frameBytes = sent.size() - marker.size() - framesStart;
    EXPECT_EQ(frameBytes % (1024 + 4), 0u) << "the marker follows a whole frame";
    EXPECT_GE(frameBytes / (1024 + 4), 3u);
}

TEST_F(ReceiverTest, AStopTellsOnlyAReceiverInATransfer) {
    Connect(SimOptions{});
    InterruptRun(run);
    EndStoppedRun(run);
    EXPECT_FALSE(run.port.IsOpen());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(HostSent(), "") << "no transfer, nothing to leave";

    // In a transfer as far as the gate knows: told, once, and not in upload mode.
    for (bool upload : {false, true}) {
        RecordingDisplay shown;
        // A second run state with its own display, on a fresh receiver, so the gate can be put
        // into a transfer without a job.
        RunState other{shown, kTestPoll};
        other.source.mode = upload ? RunMode::Upload : RunMode::Download;
        ReceiverSim receiver;
        ASSERT_TRUE(receiver.Start());
        ASSERT_EQ(other.port.Open(receiver.SlavePath(), 115200), 1);
        // Await then Settle(true) leaves the gate in a transfer, as if the receiver had accepted
        // one.
        ASSERT_TRUE(other.gate.Await());
        other.gate.Settle(true);
        InterruptRun(other);
        // Write returns 0 once the run is interrupted.
        EXPECT_EQ(other.port.Write("x", 1), 0) << "the job's line is cut";
        EndStoppedRun(other);
        EXPECT_FALSE(other.port.IsOpen());
        std::this_thread::sleep_for(100ms);
        auto bytes = receiver.LineTranscript().Bytes(Transcript::Direction::FromHost);
        // A download gets the "TIXE_DMC" marker, an upload gets no bytes at all.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), upload ? "" : "TIXE_DMC");
    }
}

// While an answer is awaited, Stop returns false; Settle then returns true, Await refuses anything
// new, and only after Reset does Stop return true at once.
TEST(TransferGate, AStopWhileAnAnswerIsOnItsWayWaitsForIt) {
    TransferGate gate;
    ASSERT_TRUE(gate.Await());
    EXPECT_FALSE(gate.Stop()) << "the line is not cut under the answer";
    EXPECT_TRUE(gate.Settle(true)) << "the job ends once it has the answer";
    EXPECT_TRUE(gate.Transferring());
    EXPECT_FALSE(gate.Await()) << "nothing new is sent after a stop";
    gate.Reset();
    EXPECT_FALSE(gate.Transferring());
    EXPECT_TRUE(gate.Stop()) << "no answer awaited: the line may be cut at once";
}

}  // namespace
