/*
 * Tests the stage that opens the serial port and knocks on the receiver's boot console. The knock
 * sends "comtest" and then a second text, checking each byte's echo. Each test starts a
 * ReceiverSim on a pseudo-terminal, points the RunState at its slave path and runs OpenAndTestPort
 * or ComTest. Tests that must power the receiver on or stop mid-run use std::async for this.
 * Results are judged by the exact bytes the host sent, taken from the sim's transcript, and by
 * what RecordingDisplay recorded.
 */
#include "protocol/PortTest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include "app/WizardIds.h"
#include "core/RunState.h"
#include "protocol/BurnRebootCancel.h"
#include "sim/ReceiverSim.h"
#include "tests/RecordingDisplay.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// 2 us a poll: the echo of "comtest" may take 200 ms, the second text 100 ms a byte.
constexpr std::chrono::nanoseconds kTestPoll{2000};
// The text sent after "comtest", 14 bytes long. Tests cut it with substr to show how far a send
// got before a wrong echo stopped it.
const std::string kSecond(" 04\rgzr  XCI-Z", 14);

class PortTestTest : public ::testing::Test {
  protected:
    RecordingDisplay display;
    // Members are built in declaration order, so display exists before run takes it. The short
    // poll keeps each wait loop fast.
    RunState run{display, kTestPoll};
    std::unique_ptr<ReceiverSim> sim;

    // The port is chosen by path, so OpenAndTestPort opens the sim's slave. A failed ASSERT here
    // returns only from this helper, not from the test.
    void StartReceiver(SimOptions options = {}) {
        sim = std::make_unique<ReceiverSim>(options);
        ASSERT_TRUE(sim->Start());
        run.source.portName = sim->SlavePath();
    }
    // Gives every byte the host wrote, in order, so expectations spell out the whole conversation.
    std::string FromHost() const {
        auto bytes = sim->LineTranscript().Bytes(Transcript::Direction::FromHost);
        return std::string(bytes.begin(), bytes.end());
    }
};

// One good try: no carriage return is sent, exactly one handshake is made, the port stays open,
// and the display logs show 1006 then 1007 with no message.
TEST_F(PortTestTest, ReceiverAlreadyInItsBootConsoleAnswersAtTheFirstTry) {
    StartReceiver();
    ASSERT_TRUE(OpenAndTestPort(run));
    EXPECT_EQ(FromHost(), "comtest" + kSecond) << "no carriage return before a good try";
    EXPECT_EQ(sim->Comtest().handshakes, 1);
    EXPECT_TRUE(run.port.IsOpen()) << "the next stage talks on the open port";
    std::vector<std::string> expected = {"show 1006", "show 1007"};
    EXPECT_EQ(display.Log(), expected);
    EXPECT_TRUE(display.Messages().empty());
}

// Each failed try sends "c", sees no echo and sends one "\r". The test powers the receiver on only
// after the tenth "\r", so the transcript holds exactly ten "c\r" before the good knock.
TEST_F(PortTestTest, ReceiverSwitchedOnAfterTenTriesGetsTenCarriageReturns) {
    SimOptions options;
    options.startOff = true;
    StartReceiver(options);
    auto result = std::async(std::launch::async, [this] { return OpenAndTestPort(run); });
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->CountFromHost('\r') == 10; }, 20s));
    sim->PowerOn();
    ASSERT_TRUE(result.get());
    std::string tries;
    for (int i = 0; i < 10; ++i)
        tries += "c\r";
    EXPECT_EQ(FromHost(), tries + "comtest" + kSecond)
        << "each failed try ends at the missing echo of 'c' and is followed by one \\r";
}

// ComTest alone stops right after the eighth byte of the second text. Reopening and running the
// whole stage on the same sim appends a full knock, with no "\r" between the two. A new sim
// garbling inside the stage shows the stage's own retry: one "\r", then "comtest" again.
TEST_F(PortTestTest, GarbledEighthByteOfTheSecondTextStartsOverFromComtest) {
    SimOptions options;
    options.garbleSecondTextByte = 8;
    StartReceiver(options);
    ASSERT_EQ(run.port.Open(sim->SlavePath(), 115200), 1);
    EXPECT_FALSE(ComTest(run));
    EXPECT_EQ(FromHost(), "comtest" + kSecond.substr(0, 8)) << "nothing after the wrong echo";

    run.port.Close();
    ASSERT_TRUE(OpenAndTestPort(run));
    EXPECT_EQ(FromHost(), "comtest" + kSecond.substr(0, 8) + "comtest" + kSecond);

    // The same fault met inside the stage: a lone "\r", then "comtest" again.
    SimOptions again;
    again.garbleSecondTextByte = 8;
    run.port.Close();
    StartReceiver(again);
    ASSERT_TRUE(OpenAndTestPort(run));
    EXPECT_EQ(FromHost(), "comtest" + kSecond.substr(0, 8) + "\r" + "comtest" + kSecond);
}

// The sim's stale output, which ends in a "c", is waiting before the knock. The transcript
// matching exactly shows it was drained rather than read as the first echo.
TEST_F(PortTestTest, StaleInputIsDrainedBeforeComtest) {
    StartReceiver();
    sim->SendRaw("boot loader v1.2\r\nstale echo c");
    ASSERT_TRUE(OpenAndTestPort(run));
    EXPECT_EQ(FromHost(), "comtest" + kSecond) << "the leftovers were not taken for echoes";
}

TEST_F(PortTestTest, LateButTimelyEchoesAreAccepted) {
    SimOptions options;
    options.answerDelay = 20ms;
    StartReceiver(options);
    ASSERT_TRUE(OpenAndTestPort(run));
    EXPECT_EQ(FromHost(), "comtest" + kSecond);
}

// portIndex 2 is the third entry and resolves to COM3 in the temporary port directory. portName is
// cleared so that the index is used, and DevicePath keeps the link path rather than the pty it
// leads to.
TEST_F(PortTestTest, ThirdComEntryOpensCom3) {
    StartReceiver();
    fs::path ports = fs::temp_directory_path() / ("keyupgrade-com3-" + std::to_string(getpid()));
    fs::create_directories(ports);
    ASSERT_TRUE(sim->MakeLink((ports / "COM3").string()));
    run.port.SetPortDirectories(PortDirectories{ports.string(), "/nonexistent", "/nonexistent"});
    run.source.portName.clear();
    run.source.portIndex = 2;
    ASSERT_TRUE(OpenAndTestPort(run));
    EXPECT_EQ(run.port.DevicePath(), (ports / "COM3").string());
    run.port.Close();
    sim->Stop();
    fs::remove_all(ports);
}

// A fresh RunState per case makes the single-message check count only that case. Index -1 gives
// NoPortSelected, and 4, with no devices anywhere, gives NoSuchDevice. In both cases the reason
// goes into details and the port-test lines stay hidden.
TEST_F(PortTestTest, PortThatCannotBeOpenedShowsTheMessageOnce) {
    struct Case {
        int portIndex;
        PortOpenFailure failure;
    } cases[] = {{-1, PortOpenFailure::NoPortSelected}, {4, PortOpenFailure::NoSuchDevice}};
    for (const Case& c : cases) {
        RecordingDisplay shown;
        RunState fresh{shown, kTestPoll};
        fresh.port.SetPortDirectories(
            PortDirectories{"/nonexistent", "/nonexistent", "/nonexistent"});
        fresh.source.portIndex = c.portIndex;
        EXPECT_FALSE(OpenAndTestPort(fresh));
        auto messages = shown.Messages();
        ASSERT_EQ(messages.size(), 1u) << "portIndex " << c.portIndex;
        EXPECT_EQ(messages[0].text, "Can not open serial port!");
        EXPECT_EQ(messages[0].caption, "Error");
        EXPECT_EQ(messages[0].level, NoticeLevel::Plain);
        EXPECT_FALSE(messages[0].details.empty()) << "the reason goes beside the message";
        EXPECT_EQ(fresh.port.LastOpenError().failure, c.failure);
        EXPECT_FALSE(shown.Visible(ids::kPortTestLine));
        EXPECT_FALSE(shown.Visible(ids::kPortTestDone));
        EXPECT_FALSE(fresh.port.IsOpen());
    }
}

// Waits until at least two tries have failed, then requests the stop and closes the port from this
// thread. The stage must return false within 1 s, without showing the done line.
TEST_F(PortTestTest, StopRequestLeavesTheWaitForAReceiverThatNeverAnswers) {
    SimOptions options;
    options.startOff = true;
    StartReceiver(options);
    auto result = std::async(std::launch::async, [this] { return OpenAndTestPort(run); });
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->CountFromHost('\r') >= 2; }, 10s));
    auto asked = Clock::now();
    run.stop.Request();
    run.port.Close();
    EXPECT_FALSE(result.get());
    EXPECT_LT(Clock::now() - asked, 1s);
    EXPECT_FALSE(display.Visible(ids::kPortTestDone));
}

// Half a "comtest" would stay in the console's line and spoil the next knock.
TEST_F(PortTestTest, AStopDuringTheKnockLetsItsTextGoOutWhole) {
    SimOptions options;
    options.baud = 300;  // "comtest" takes a quarter of a second on the line
    StartReceiver(options);
    auto result = std::async(std::launch::async, [this] { return OpenAndTestPort(run); });
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->CountFromHost('c') >= 1; }, 10s));
    const auto asked = Clock::now();
    InterruptRun(run);  // as every stop does, from another thread
    EXPECT_FALSE(result.get());
    EXPECT_LT(Clock::now() - asked, 1s);
    EndStoppedRun(run);
    EXPECT_EQ(FromHost(), "comtest") << "whole, and nothing after it";
    EXPECT_EQ(sim->Comtest().handshakes, 0);
}

// Uses line speed and RunState's default poll instead of kTestPoll. Powering on 1.5 s late must
// still fit within those default time limits.
TEST_F(PortTestTest, HandshakeAtLineSpeedWithTheProductsTimeLimits) {
    SimOptions options;
    options.baud = 115200;
    options.powerOnDelay = 1500ms;  // the operator switches the receiver on a little later
    StartReceiver(options);
    RecordingDisplay shown;
    RunState product{shown};
    product.source.portName = sim->SlavePath();
    ASSERT_TRUE(OpenAndTestPort(product));
    EXPECT_EQ(sim->Comtest().handshakes, 1);
}

}  // namespace
