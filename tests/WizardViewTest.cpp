// What the wizard tells the operator beside the pages' own texts, from the run's events: the
// figures of a transfer, who is awaited and for how long, the pause's countdown, why a run
// failed, and the tally of receivers.
#include <gtest/gtest.h>

#include "app/WizardIds.h"
#include "core/ProgressMeter.h"
#include "tests/RecordingDisplay.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The meter takes cumulative bytes, the total and a time on each Update, and reports a rate only
// once at least a second lies between samples. At 2 s, 23040 bytes give 11520 bytes/s, shown as
// 11.2 KiB/s. The 2074112 bytes still due take 180.04 s, shown as 3 min 01 s, so part seconds
// round up. Once the rate is zero or the transfer is done, the text drops the time left.
TEST(ProgressMeter, BytesRateAndTimeLeftFromTheLastSeconds) {
    ProgressMeter meter;
    const Clock::time_point start{};
    meter.Update(0, 2 * 1024 * 1024, start);
    EXPECT_EQ(meter.Text(), "0 bytes of 2.00 MiB") << "no rate before a second has passed";
    meter.Update(5760, 2 * 1024 * 1024, start + 500ms);
    EXPECT_FALSE(meter.Rate().has_value());
    // 11.25 KiB a second, as 115200 baud carries.
    meter.Update(11520 * 2, 2 * 1024 * 1024, start + 2s);
    ASSERT_TRUE(meter.Rate().has_value());
    EXPECT_DOUBLE_EQ(*meter.Rate(), 11520.0);
    EXPECT_EQ(meter.Text(), "22.5 KiB of 2.00 MiB, 11.2 KiB/s, 3 min 01 s left");
    // A stall shows within the window: the old figures are let go.
    meter.Update(11520 * 2, 2 * 1024 * 1024, start + 9s);
    meter.Update(11520 * 2, 2 * 1024 * 1024, start + 15s);
    EXPECT_DOUBLE_EQ(meter.Rate().value_or(-1), 0.0);
    EXPECT_EQ(meter.Text(), "22.5 KiB of 2.00 MiB, 0 bytes/s");
    // Done: no time left is shown.
    meter.Update(2 * 1024 * 1024, 2 * 1024 * 1024, start + 20s);
    EXPECT_EQ(meter.Text().find("left"), std::string::npos) << meter.Text();
}

// Below 1024 bytes, sizes are whole bytes. KiB get one decimal and MiB two. Durations under a
// minute are plain seconds, and under an hour are minutes with two-digit seconds. From an hour up,
// seconds are dropped: 3725 s is 1 h 2 min 5 s, shown as "1 h 02 min".
TEST(ProgressMeter, SizesAndDurationsAsAnOperatorReadsThem) {
    EXPECT_EQ(ByteSize(0), "0 bytes");
    EXPECT_EQ(ByteSize(1023), "1023 bytes");
    EXPECT_EQ(ByteSize(1536), "1.5 KiB");
    EXPECT_EQ(ByteSize(3 * 1024 * 1024 / 2), "1.50 MiB");
    EXPECT_EQ(Duration(0s), "0 s");
    EXPECT_EQ(Duration(59s), "59 s");
    EXPECT_EQ(Duration(65s), "1 min 05 s");
    EXPECT_EQ(Duration(3725s), "1 h 02 min");
}

// Each test drives a RecordingDisplay with the events a run sends, then reads back what each id
// shows, whether it is visible or enabled, and any bar's position.
class WizardViewTest : public ::testing::Test {
  protected:
    RecordingDisplay shown;

    // Sends a stage event with no message. A failure is passed only where the test needs one.
    void Stage(Stage stage, StageStep step, Failure failure = {}) {
        shown.OnStage(StageEvent{stage, step, {}, std::move(failure)});
    }
    // Only the result and whether the receiver answered are set; the tally is built from these two
    // fields.
    void Ended(ReceiverResult result, bool answered) {
        ReceiverReport report;
        report.result = result;
        report.answered = answered;
        shown.OnReceiverEnded(report);
    }
};

TEST_F(WizardViewTest, SaysWhoItWaitsForAndForHowLong) {
    shown.SetPortName("COM1");
    shown.OnReceiverAwaited(1, RunMode::Download);
    // Read after the view's own: the view has waited at least this long at each beat below.
    const Clock::time_point awaited = Clock::now();
    EXPECT_FALSE(shown.Visible(ids::kWaitingLine)) << "not before the port is open";
    Stage(Stage::PortTest, StageStep::Started);
    EXPECT_TRUE(shown.Visible(ids::kWaitingLine));
    EXPECT_EQ(
        shown.Text(ids::kWaitingLine).rfind("Waiting for a receiver on COM1: switch it on", 0), 0u);
    // From the view's own start, 65.5 s have passed, and it shows 1 min 05 s, so the half second
    // is dropped rather than rounded up.
    shown.Tick(awaited + 65s + 500ms);
    EXPECT_EQ(shown.Text(ids::kWaitingLine),
              "Waiting for a receiver on COM1: switch it on (waited 1 min 05 s)");
    // The port went away: that is what the bench waits for now.
    shown.OnStage(StageEvent{Stage::PortTest, StageStep::Waiting, "The port went away.", {}});
    EXPECT_FALSE(shown.Visible(ids::kWaitingLine));
    EXPECT_EQ(shown.Text(ids::kPortTestLine), "The port went away.");
    Stage(Stage::PortTest, StageStep::Started);
    EXPECT_TRUE(shown.Visible(ids::kWaitingLine));
    // The receiver answered: no more waiting, and the clock leaves the line alone.
    Stage(Stage::PortTest, StageStep::Succeeded);
    EXPECT_FALSE(shown.Visible(ids::kWaitingLine));
    // Once the port test has succeeded, ticks no longer rewrite the hidden line; a later Tick must
    // leave its last text as it was.
    const std::string last = shown.Text(ids::kWaitingLine);
    shown.Tick(awaited + 200s);
    EXPECT_EQ(shown.Text(ids::kWaitingLine), last);
}

TEST_F(WizardViewTest, ThePauseAfterALoadSaysWhatToDoAndCountsDown) {
    shown.OnReceiverAwaited(1, RunMode::Download);
    Stage(Stage::Burn, StageStep::Started);
    EXPECT_TRUE(shown.Visible(ids::kBurnHeading));
    // The fourth field is the bar position. A single sample shows only the figures, with no rate
    // or time left.
    shown.OnProgress(ProgressEvent{ProgressOf::Burn, 4096, 65536, 6});
    EXPECT_EQ(shown.Text(ids::kBurnDetail), "4.0 KiB of 64.0 KiB");
    Stage(Stage::Burn, StageStep::Succeeded);
    EXPECT_FALSE(shown.Visible(ids::kBurnHeading)) << "the burn's warning goes with the burn";
    EXPECT_TRUE(shown.Visible(ids::kBurnSucceeded));

    const Clock::time_point due = Clock::now();
    // The pause is 6 s from the moment it is announced, and `due` was read before it, so the
    // view's countdown ends no later than due + 6 s.
    shown.OnNextReceiverDue(6000ms);
    EXPECT_TRUE(shown.Visible(ids::kPauseLine));
    EXPECT_EQ(shown.Text(ids::kPauseLine).rfind(texts::kLoadedPause, 0), 0u);
    // Of the 6 s, at least 3.5 s are left at due + 2.5 s, and this shows as "4 s", so the
    // remainder rounds up.
    shown.Tick(due + 2500ms);
    EXPECT_EQ(shown.Text(ids::kPauseLine),
              std::string(texts::kLoadedPause) +
                  " The next is knocked for in 4 s; \"Next\" knocks at once.");
    shown.Tick(due + 7s);
    // Past the deadline, the countdown holds at zero rather than going negative.
    EXPECT_NE(shown.Text(ids::kPauseLine).find("in 0 s"), std::string::npos);

    // The next receiver: page 2 again, the countdown over.
    shown.OnReceiverAwaited(2, RunMode::Download);
    const std::string last = shown.Text(ids::kPauseLine);
    shown.Tick(due + 10s);
    EXPECT_EQ(shown.Text(ids::kPauseLine), last);
}

// The failure's message becomes the reason. A detail, where present, follows it after one space,
// as in the refused port case. A burn failure's reason goes on the burn page's own line; every
// other stage's goes on the transfer line.
TEST_F(WizardViewTest, AFailurePageSaysWhyInItsOwnWords) {
    struct Case {
        const char* what;
        enum Stage stage;
        Failure failure;
        int reasonId;
        const char* reason;
    };
    const Case cases[] = {
        {"a pulled cable", Stage::Download,
         Failure{Stage::Download,
                 FailureKind::PortLost,
                 "The serial port went away: check the cable or adapter (Input/output error).",
                 {}},
         ids::kTransferReason,
         "The serial port went away: check the cable or adapter (Input/output error)."},
        {"a refused port", Stage::PortTest,
         Failure{Stage::PortTest, FailureKind::PortOpen, "Can not open serial port!",
                 "COM3 (/dev/ttyUSB0): busy with another program (pid 4242)"},
         ids::kTransferReason,
         "Can not open serial port! COM3 (/dev/ttyUSB0): busy with another program (pid 4242)"},
        {"a No", Stage::Address,
         Failure{Stage::Address,
                 FailureKind::Declined,
                 "Block list not match: the operator declined.",
                 {}},
         ids::kTransferReason, "Block list not match: the operator declined."},
        {"a burn error", Stage::Burn,
         Failure{Stage::Burn, FailureKind::Refused, "Burn Flash error, error address:0A1B2C", {}},
         ids::kBurnReason, "Burn Flash error, error address:0A1B2C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh view for each case, so no reason or page is carried over from the case before.
        RecordingDisplay view;
        view.OnReceiverAwaited(1, RunMode::Download);
        view.OnStage(StageEvent{c.stage, StageStep::Failed, {}, c.failure});
        EXPECT_TRUE(view.Visible(ids::kTransferFailed)) << "the page's own text stays";
        EXPECT_TRUE(view.Visible(c.reasonId));
        EXPECT_EQ(view.Text(c.reasonId), c.reason);
        // The next receiver's page starts without it.
        view.OnReceiverAwaited(2, RunMode::Download);
        EXPECT_FALSE(view.Visible(ids::kTransferReason));
    }
}

// The flash read back after the burn: on the burn page, with the burn's bar and figures; Next
// and Finished wait for its verdict, and a flash that differs is a failure of its own.
TEST_F(WizardViewTest, TheReadBackHoldsNextAndFinishedUntilItsVerdict) {
    for (bool good : {true, false}) {
        SCOPED_TRACE(good ? "verified" : "differs");
        RecordingDisplay view;
        view.OnReceiverAwaited(1, RunMode::Download);
        view.OnStage(StageEvent{Stage::Burn, StageStep::Started, {}, {}});
        view.OnStage(StageEvent{Stage::Burn, StageStep::Succeeded, {}, {}});
        view.OnStage(StageEvent{Stage::Verify, StageStep::Started, {}, {}});
        // While the read back runs, both buttons stay disabled, whatever the burn's own success
        // showed.
        EXPECT_FALSE(view.Enabled(ids::kNext));
        EXPECT_FALSE(view.Enabled(ids::kFinish));
        EXPECT_EQ(view.Text(ids::kVerifyLine), texts::kVerifyLine);
        // Verify progress reuses the burn page: its fourth field moves the burn bar, and its bytes
        // fill the burn detail line.
        view.OnProgress(ProgressEvent{ProgressOf::Verify, 8192, 65536, 12});
        EXPECT_EQ(view.Position(ids::kBurnBar), 12);
        EXPECT_EQ(view.Text(ids::kBurnDetail), "8.0 KiB of 64.0 KiB");
        if (good) {
            view.OnStage(StageEvent{Stage::Verify, StageStep::Succeeded, {}, {}});
            EXPECT_EQ(view.Text(ids::kVerifyLine), texts::kVerified);
            EXPECT_TRUE(view.Enabled(ids::kNext));
            EXPECT_TRUE(view.Enabled(ids::kFinish));
            EXPECT_TRUE(view.Visible(ids::kBurnSucceeded));
            continue;
        }
        const std::string differs =
            "Verify flash error, block A (0x21DE0001) differs from the "
            "image at offset 828!";
        // A mismatch takes back the burn's success line without showing the burn as failed. Its
        // message lands on the burn reason line, and only Back stays enabled.
        view.OnStage(StageEvent{Stage::Verify,
                                StageStep::Failed,
                                {},
                                Failure{Stage::Verify, FailureKind::Mismatch, differs, {}}});
        EXPECT_FALSE(view.Visible(ids::kBurnSucceeded));
        EXPECT_FALSE(view.Visible(ids::kBurnFailed)) << "the burn itself went well";
        EXPECT_EQ(view.Text(ids::kBurnReason), differs);
        EXPECT_TRUE(view.Enabled(ids::kBack));
        EXPECT_FALSE(view.Enabled(ids::kNext));
        EXPECT_FALSE(view.Enabled(ids::kFinish));
    }
}

// Only reports marked as answered are counted. The cancelled count appears only once it is
// nonzero, while loaded and failed always show.
TEST_F(WizardViewTest, TheTallyCountsReceiversThatAnsweredInTheWordsOfTheMode) {
    shown.OnReceiverAwaited(1, RunMode::Download);
    EXPECT_EQ(shown.Text(ids::kTally), "Loaded 0, failed 0");
    Ended(ReceiverResult::Loaded, true);
    Ended(ReceiverResult::Failed, true);
    // A port that would not open, an image that changed, a stop while knocking: no receiver.
    Ended(ReceiverResult::Failed, false);
    Ended(ReceiverResult::Cancelled, false);
    EXPECT_EQ(shown.Text(ids::kTally), "Loaded 1, failed 1");
    Ended(ReceiverResult::Cancelled, true);
    EXPECT_EQ(shown.Text(ids::kTally), "Loaded 1, failed 1, cancelled 1");

    // Awaiting receiver 1 again in Upload mode starts a fresh tally at zero, worded for dumps
    // instead of loads.
    shown.OnReceiverAwaited(1, RunMode::Upload);
    EXPECT_EQ(shown.Text(ids::kTally), "Dumped 0, failed 0");
    Ended(ReceiverResult::Dumped, true);
    EXPECT_EQ(shown.Text(ids::kTally), "Dumped 1, failed 0");
}

}  // namespace
