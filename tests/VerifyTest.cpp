// The flash read back after the burn, against a receiver on a pseudo-terminal: a good receiver
// is loaded and verified, a flash that differs is caught, named and left for another load, a
// stop ends the read-back as it ends a dump, and only the receivers asked for are read back.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/Receiver.h"
#include "tests/CycleSupport.h"
#include "tests/RecordSupport.h"

namespace {

// Where a block of the newer release lies in the flash after the load: where the release lays
// it out, since the receiver's older release has the same layout.
uint64_t OffsetOf(uint32_t id) {
    return static_cast<uint64_t>(BlockOffset(BuildImage(Release(1)), id));
}

std::string At(uint64_t offset) {
    return " at offset " + std::to_string(offset);
}

class VerifyTest : public ReceiverCycleTest {
  protected:
    // A download whose receivers are all read back after the burn.
    void SetUpVerified(SimOptions options = {}, const std::string& type = "allcode") {
        SetUpDownload(std::move(options), type);
        run.source.verifyEvery = 1;
    }
    size_t Count(const std::string& word) const {
        const std::string host = HostSent();
        size_t count = 0;
        for (size_t at = host.find(word); at != std::string::npos; at = host.find(word, at + 1))
            ++count;
        return count;
    }
};

TEST_F(VerifyTest, AGoodReceiverIsReadBackBetweenTheBurnAndTheReboot) {
    for (const char* type : {"allcode", "A", "allcode + bootloader"}) {
        SCOPED_TRACE(type);
        display.ClearReports();
        SetUpVerified({}, type);
        RecordStore store(files.Path(std::string(type) + ".sqlite"));
        cycle->SetRecordSink(&store);
        cycle->Start(std::move(dumpTarget));
        EXPECT_EQ(End(), CycleEnd::Served);
        ASSERT_TRUE(RebootedTimes(*sim, 1));
        const std::string host = HostSent();
        const size_t burn = host.find("burn\r");
        const size_t dump = host.find("dump\r");
        const size_t reboot = host.find("reboot\r");
        ASSERT_NE(burn, std::string::npos);
        ASSERT_NE(dump, std::string::npos) << "the flash is read back";
        ASSERT_NE(reboot, std::string::npos);
        EXPECT_LT(burn, dump);
        EXPECT_LT(dump, reboot);
        EXPECT_EQ(sim->Dump().dumps, 1);
        auto got = Reports();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].result, ReceiverResult::Loaded);
        EXPECT_EQ(got[0].verified, std::optional<bool>(true));
        EXPECT_TRUE(MessageTexts().empty());
        EXPECT_TRUE(run.receiverBlocks.empty() && run.plan.empty()) << "the lists are freed";
        auto records = AllRecords(store.Path());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].result, "loaded");
        EXPECT_EQ(records[0].verified, "yes");
        EXPECT_EQ(records[0].stage, "");
        cycle.reset();
        sim.reset();
    }
}

// Each fault is caught, and the message names the block and the first offset that differs. The
// receiver is failed at the verify, recorded so, and not rebooted.
TEST_F(VerifyTest, AFlashThatDiffersIsCaughtNamedAndNotRebooted) {
    struct Case {
        const char* what;
        const char* type;
        void (*set)(SimOptions&);
        std::string message;
        const char* kind;
    } cases[] = {
        {"a byte flipped in a block sent from the image", "allcode",
         [](SimOptions& o) { o.download.flipByteInBlock = kIdA; },
         "Verify flash error, block A (0x21DE0001) differs from the image" +
             At(OffsetOf(kIdA) + 200) + "!",
         "mismatch"},
        {"a block sent from the image not written", "allcode",
         [](SimOptions& o) { o.download.unwrittenBlock = kIdB; },
         "Verify flash error, block B (0x22DD0002) differs from the image" + At(OffsetOf(kIdB)) +
             "!",
         "mismatch"},
        {"a block the receiver kept not written", "A",
         [](SimOptions& o) { o.download.unwrittenBlock = kIdB; },
         "Verify flash error, block B (0x22DD0002) kept by the receiver differs" +
             At(OffsetOf(kIdB)) + "!",
         "mismatch"},
        {"a byte flipped in a block the receiver kept", "A",
         [](SimOptions& o) { o.download.flipByteInBlock = kIdB; },
         "Verify flash error, block B (0x22DD0002)" + At(OffsetOf(kIdB)) + " has a wrong checksum!",
         "mismatch"},
        {"a byte flipped in the whole image's boot chunk", "allcode + bootloader",
         [](SimOptions& o) { o.download.flipByteInBlock = kBootId; },
         "Verify flash error, block boot (0x424F4F54) differs from the image" + At(200) + "!",
         "mismatch"},
        {"the receiver stops answering the read-back", "allcode",
         [](SimOptions& o) { o.dump.silentFromPacket = 2; },
         "Verify flash error, the receiver stopped answering!", "no answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        display.ClearReports();
        SimOptions options;
        c.set(options);
        SetUpVerified(options, c.type);
        RecordStore store(files.Path(std::string(c.what) + ".sqlite"));
        cycle->SetRecordSink(&store);
        const size_t messagesBefore = display.Messages().size();
        cycle->Start(std::move(dumpTarget));
        EXPECT_EQ(End(), CycleEnd::Failed);
        EXPECT_EQ(sim->Download().burns, 1);
        EXPECT_EQ(sim->Dump().dumps, 1);
        ExpectDownloadFailurePage();
        auto got = Reports();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].result, ReceiverResult::Failed);
        EXPECT_EQ(got[0].failure.stage, Stage::Verify);
        EXPECT_EQ(got[0].failure.text, c.message);
        EXPECT_EQ(got[0].verified, std::optional<bool>(false));
        auto messages = display.Messages();
        ASSERT_EQ(messages.size(), messagesBefore + 1) << "the operator is told once";
        EXPECT_EQ(messages.back().text, c.message);
        auto records = AllRecords(store.Path());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].result, "failed");
        EXPECT_EQ(records[0].stage, "verify");
        EXPECT_EQ(records[0].message, c.message);
        EXPECT_EQ(records[0].kind, c.kind);
        EXPECT_EQ(records[0].verified, "no");
        // Not rebooted: the receiver waits at its console to be loaded again.
        EXPECT_EQ(HostSent().find("reboot"), std::string::npos);
        EXPECT_EQ(sim->Download().reboots, 0);
        cycle.reset();
        sim.reset();
    }
}

// The receiver that failed its verify stays at its console: the next knock finds it and loads
// it again, without a reboot in between.
TEST_F(VerifyTest, AReceiverThatFailedItsVerifyIsLoadedAgainAtOnce) {
    SimOptions options;
    options.download.unwrittenBlock = kIdA;  // the first burn only
    settings.receivers = 2;
    settings.keepGoing = true;
    settings.nextReceiverPause = 100ms;
    SetUpVerified(options);
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Failed) << "one receiver failed";
    auto got = Reports();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].result, ReceiverResult::Failed);
    EXPECT_EQ(got[0].failure.stage, Stage::Verify);
    EXPECT_EQ(got[1].result, ReceiverResult::Loaded);
    EXPECT_EQ(got[1].verified, std::optional<bool>(true));
    ASSERT_TRUE(RebootedTimes(*sim, 1));
    EXPECT_EQ(sim->Download().burns, 2);
    const std::string host = HostSent();
    const size_t secondBurn = host.find("burn\r", host.find("burn\r") + 1);
    ASSERT_NE(secondBurn, std::string::npos);
    EXPECT_GT(host.find("reboot\r"), secondBurn) << "no reboot before the second load";
}

TEST_F(VerifyTest, EveryThirdReceiverOfSixIsReadBackAndNoOtherOne) {
    SimOptions options;
    options.freshAfterReboot = true;
    settings.receivers = 6;
    settings.nextReceiverPause = 100ms;
    SetUpDownload(options);
    run.source.verifyEvery = 3;
    RecordStore store(files.Path("records.sqlite"));
    cycle->SetRecordSink(&store);
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Served);
    EXPECT_EQ(sim->Dump().dumps, 2);
    EXPECT_EQ(Count("dump\r"), 2u);
    auto got = Reports();
    auto records = AllRecords(store.Path());
    ASSERT_EQ(got.size(), 6u);
    ASSERT_EQ(records.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].number);
        const bool third = got[i].number % 3 == 0;
        EXPECT_EQ(got[i].result, ReceiverResult::Loaded);
        EXPECT_EQ(got[i].verified, third ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(records[i].verified, third ? "yes" : "");
    }
}

// Cancel during the read-back ends it as it ends a dump: the receiver is in no transfer, so it
// hears no "TIXE_DMC", and the port closes. It is burned, but not rebooted, and its report
// says so.
TEST_F(VerifyTest, AStopDuringTheReadBackEndsItAsADumpEnds) {
    struct Case {
        StopKind kind;
        CycleEnd end;
        std::string text;
    } cases[] = {
        {StopKind::Cancel, CycleEnd::Cancelled, "Cancelled by the operator."},
        {StopKind::Now, CycleEnd::Interrupted, "Interrupted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        display.ClearReports();
        SimOptions options;
        options.baud = 115200;  // 2 MiB of flash to read back: seconds at line speed
        SetUpVerified(options);
        cycle->Start(std::move(dumpTarget));
        ASSERT_TRUE(sim->WaitUntil(
            [this] {
                return cycle->Phase() == CyclePhase::Verifying && sim->Dump().packetsSent >= 10;
            },
            60s));
        EXPECT_TRUE(cycle->CancelAllowed());
        EXPECT_EQ(cycle->RequestStop(c.kind), StopAnswer::Stopped);
        EXPECT_EQ(End(), c.end);
        EXPECT_FALSE(run.port.IsOpen());
        EXPECT_LT(sim->Dump().packetsSent, 2048) << "the read-back was left";
        const std::string host = HostSent();
        EXPECT_EQ(host.find("TIXE_DMC"), std::string::npos);
        EXPECT_EQ(host.find("reboot"), std::string::npos);
        EXPECT_EQ(sim->Download().burns, 1);
        EXPECT_FALSE(display.Visible(ids::kTransferFailed)) << "a stop is not a failure";
        auto got = Reports();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].result, ReceiverResult::Cancelled);
        EXPECT_EQ(got[0].failure.stage, Stage::Verify);
        EXPECT_EQ(got[0].failure.text,
                  c.text + " The receiver's flash is burned, but it was not rebooted.");
        EXPECT_EQ(got[0].verified, std::nullopt);
        cycle.reset();
        sim.reset();
    }
}

// Ctrl-C during the read-back sees the receiver through, as during the burn: the read-back
// ends with its verdict (a dump cut short would leave the receiver deaf to "reboot"), then the
// receiver is rebooted and the cycle ends.
TEST_F(VerifyTest, CtrlCDuringTheReadBackLetsItEndAndReboots) {
    SimOptions options;
    options.baud = 115200;
    options.flash = FlashOf(Release(0), 64 * 1024);  // seconds of read-back at line speed
    SetUpVerified(options);
    cycle->Start(std::move(dumpTarget));
    ASSERT_TRUE(sim->WaitUntil(
        [this] { return cycle->Phase() == CyclePhase::Verifying && sim->Dump().packetsSent >= 2; },
        60s));
    EXPECT_EQ(cycle->RequestStop(StopKind::Interrupt), StopAnswer::Deferred);
    EXPECT_EQ(End(), CycleEnd::Interrupted);
    EXPECT_TRUE(RebootedTimes(*sim, 1));
    auto got = Reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, ReceiverResult::Loaded);
    EXPECT_EQ(got[0].verified, std::optional<bool>(true));
}

// Ctrl-C during the burn asks for the reboot and the end: the read-back is left out.
TEST_F(VerifyTest, CtrlCDuringTheBurnLeavesTheReadBackOutAndReboots) {
    SetUpVerified(LongBurn());
    cycle->Start(std::move(dumpTarget));
    ASSERT_TRUE(display.WaitForPage(2, 60s));
    EXPECT_EQ(cycle->RequestStop(StopKind::Interrupt), StopAnswer::Deferred);
    EXPECT_EQ(End(), CycleEnd::Interrupted);
    EXPECT_TRUE(RebootedTimes(*sim, 1));
    EXPECT_EQ(HostSent().find("dump\r"), std::string::npos);
    auto got = Reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, ReceiverResult::Loaded);
    EXPECT_EQ(got[0].verified, std::nullopt);
}

}  // namespace
