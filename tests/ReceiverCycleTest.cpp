// The receiver cycle on its thread, against a receiver on a pseudo-terminal: the road of a
// download from the knock to the next receiver, its failures, and a stop at every step.
#include "jobs/ReceiverCycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>

#include "core/platform/Machine.h"
#include "image/BlockCrc.h"
#include "tests/CycleSupport.h"
#include "tests/RecordSupport.h"

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// freshAfterReboot lets the sim answer again for the second receiver. Both receivers are burned
// and rebooted, the pages go 1, 2 once per receiver, and the knock after the first reboot comes at
// least kPause later. The port ends closed.
TEST_F(ReceiverCycleTest, ServesTheNextReceiverAFullPauseAfterTheReboot) {
    SimOptions options;
    options.freshAfterReboot = true;
    settings.receivers = 2;
    SetUpDownload(options);
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Served);
    EXPECT_EQ(sim->Download().burns, 2);
    EXPECT_TRUE(RebootedTimes(*sim, 2));
    EXPECT_EQ(display.Pages(), (std::vector<int>{1, 2, 1, 2}));
    auto got = Reports();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& report : got) {
        EXPECT_EQ(report.result, ReceiverResult::Loaded);
        EXPECT_FALSE(report.failure.Failed());
        EXPECT_GT(report.bytesSent, 6000u);
    }
    // The knock for the second receiver comes no sooner than the pause after the reboot.
    auto gap = KnockAfterReboot(*sim);
    ASSERT_TRUE(gap.has_value());
    EXPECT_GE(*gap, kPause);
    EXPECT_FALSE(run.port.IsOpen());
}

// Under the failure text the operator reads why: a port that another program took between page
// 1 and the open is named with its reason, and no receiver is counted.
TEST_F(ReceiverCycleTest, TheFailurePageNamesWhyThePortWouldNotOpen) {
    // Another SerialPort holds the slave before the cycle starts, so the cycle's open fails. The
    // reason line starts with the message and a space, then carries the system's reason, which
    // must mention busy. The one report has answered false.
    SetUpDownload();
    SerialPort other;
    ASSERT_EQ(other.Open(sim->SlavePath(), 115200), 1);
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Failed);
    EXPECT_TRUE(display.Visible(ids::kTransferFailed));
    EXPECT_TRUE(display.Visible(ids::kTransferReason));
    const std::string reason = display.Text(ids::kTransferReason);
    EXPECT_EQ(reason.rfind("Can not open serial port! ", 0), 0u) << reason;
    EXPECT_NE(reason.find("busy"), std::string::npos) << reason;
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_FALSE(Reports()[0].answered) << "no receiver was served";
    other.Close();
}

// A flash type the receiver information stage refuses ends the cycle Failed with exactly that one
// message. The report carries stage ReceiverInfo, kind Incompatible and the same text.
TEST_F(ReceiverCycleTest, FailedStageEndsTheCycleWithItsReason) {
    SimOptions options;
    options.flashType = 17;
    SetUpDownload(options);
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Failed);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"STB flash type unknown"}));
    ExpectDownloadFailurePage();
    auto got = Reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, ReceiverResult::Failed);
    EXPECT_EQ(got[0].failure.stage, Stage::ReceiverInfo);
    EXPECT_EQ(got[0].failure.kind, FailureKind::Incompatible);
    EXPECT_EQ(got[0].failure.text, "STB flash type unknown");
}

// The burn script answers with an error line, and the address after "E:" reappears in the failure
// text. No reboot is sent. BackFromBurnPage returns to page 0 only after at least failedBurnPause.
TEST_F(ReceiverCycleTest, FailedBurnStaysOnTheBurnPageThenBackLeadsToPageOne) {
    SimOptions options;
    options.download.burnScript = {"B0001\r\n", "E:0A1B2C\r"};
    SetUpDownload(options);
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Failed);
    EXPECT_TRUE(display.Visible(ids::kBurnFailed));
    ExpectDownloadFailurePage();
    auto got = Reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].failure.stage, Stage::Burn);
    EXPECT_EQ(got[0].failure.kind, FailureKind::Refused);
    EXPECT_EQ(got[0].failure.text, "Burn Flash error, error address:0A1B2C");
    EXPECT_EQ(sim->Download().reboots, 0);

    auto back = SteadyClock::now();
    cycle->BackFromBurnPage();
    ASSERT_TRUE(display.WaitForPage(0, 10s));
    EXPECT_GE(SteadyClock::now() - back, settings.failedBurnPause);
    cycle->Join();
}

// SetUpDownload accepted the image before it was rewritten with another release, so the cycle must
// detect the change at start. It sends nothing at all and fails at stage Image with one error
// message.
TEST_F(ReceiverCycleTest, ImageChangedAfterItWasAcceptedIsNotSent) {
    SetUpDownload();
    // Rewritten in place with other contents, as a build on the same machine would.
    WriteFileBytes(run.source.filePath, BuildImage(Release(2)));
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Failed);
    auto messages = display.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Image file has changed, please open it again!");
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_TRUE(sim->LineTranscript().Bytes(Transcript::Direction::FromHost).empty());
    ExpectDownloadFailurePage();
    EXPECT_EQ(Reports()[0].failure.stage, Stage::Image);
}

// A stop at each step of a download: the receiver hears "TIXE_DMC" exactly when it is in a
// transfer, the port is closed, nothing is burned, and the page is left as it was.
struct StopCase {
    // Also gives the generated test its name.
    const char* name;
    StopKind kind;
    bool markerExpected;
    // The CycleEnd this stop kind must produce at every step.
    CycleEnd end;
};

class StopAtEachStep : public ReceiverCycleTest, public ::testing::WithParamInterface<StopCase> {
  protected:
    // Starts a download at line speed and waits until it stands at `step`.
    void RunTo(const std::string& step) {
        // Line speed keeps the frames quick, and two receivers mean that the pause after the first
        // reboot exists.
        SimOptions options;
        options.baud = 115200;
        // A receiver that is off keeps the cycle at the knock, so a "c" is seen but nothing after
        // it.
        if (step == "waiting") options.startOff = true;
        settings.receivers = 2;
        SetUpDownload(options);
        cycle->Start(std::move(dumpTarget));
        bool there = false;
        if (step == "waiting") {
            there = sim->WaitUntil([this] { return sim->CountFromHost('c') >= 1; }, 10s);
        } else if (step == "information") {
            there = sim->WaitUntil(
                [this] { return HostSent().find("version\r") != std::string::npos; }, 20s);
        } else if (step == "accepted") {
            // The receiver has taken "transfer"; the job reads the block and pauses before
            // its first frame.
            there = sim->WaitUntil(
                [this] {
                    for (const auto& command : sim->Download().Commands())
                        if (command.rfind("transfer", 0) == 0) return true;
                    return false;
                },
                20s);
            // No frame has been accepted yet, so the stop lands between "transfer" and the first
            // frame.
            ASSERT_EQ(sim->Download().framesAccepted, 0);
        } else if (step == "frames") {
            there = sim->WaitUntil([this] { return sim->Download().framesAccepted >= 2; }, 30s);
        } else if (step == "pause") {
            // The pause step needs the first reboot done and page 2 shown. After a further 100 ms
            // the cycle must report Pausing.
            there = sim->WaitUntil([this] { return sim->Download().reboots == 1; }, 60s) &&
                    display.WaitForPage(2, 1s);
            std::this_thread::sleep_for(100ms);
            ASSERT_EQ(cycle->Phase(), CyclePhase::Pausing);
        }
        ASSERT_TRUE(there) << "the run never reached " << step;
    }
};

// Each step gets a new download from RunTo, then the stop. The checks: the expected end, a closed
// port and no further burn. Inside a transfer, the sim must see one abandonment and the last 8
// bytes sent must be the marker; anywhere else, the marker is never sent.
TEST_P(StopAtEachStep, TellsTheReceiverOnlyWhatItNeeds) {
    const StopCase& stop = GetParam();
    for (const char* step : {"waiting", "information", "accepted", "frames", "pause"}) {
        SCOPED_TRACE(step);
        display.ClearReports();
        RunTo(step);
        const int burnsBefore = sim->Download().burns;
        EXPECT_EQ(cycle->RequestStop(stop.kind), StopAnswer::Stopped);
        EXPECT_EQ(End(), stop.end);
        EXPECT_FALSE(run.port.IsOpen());
        EXPECT_EQ(sim->Download().burns, burnsBefore) << "nothing is burned after a stop";
        // Only these two steps have the receiver inside a transfer. At the pause step the served
        // receiver's report stays Loaded.
        const bool inTransfer = std::string(step) == "accepted" || std::string(step) == "frames";
        if (inTransfer) {
            EXPECT_TRUE(sim->WaitUntil([this] { return sim->Download().abandoned == 1; }, 5s));
        }
        std::string host = HostSent();
        if (inTransfer) {
            EXPECT_EQ(host.substr(host.size() - 8), "TIXE_DMC") << "the marker is the last word";
        } else {
            EXPECT_EQ(host.find("TIXE_DMC"), std::string::npos);
        }
        EXPECT_FALSE(display.Visible(ids::kTransferFailed)) << "a stop is not a failure";
        auto got = Reports();
        ASSERT_FALSE(got.empty());
        if (std::string(step) == "pause") {
            EXPECT_EQ(got.back().result, ReceiverResult::Loaded) << "the pause has no receiver";
        } else {
            EXPECT_EQ(got.back().result, ReceiverResult::Cancelled);
            EXPECT_EQ(got.back().failure.kind, stop.kind == StopKind::Cancel
                                                   ? FailureKind::Cancelled
                                                   : FailureKind::Interrupted);
        }
        // Both are reset before the next step, so RunTo's SetUpDownload starts with a new sim and
        // a new cycle.
        cycle.reset();
        sim.reset();
    }
}

// The name generator turns each case's name into the test name, giving the suffixes Cancel and
// CtrlC.
INSTANTIATE_TEST_SUITE_P(
    Stops, StopAtEachStep,
    ::testing::Values(StopCase{"Cancel", StopKind::Cancel, true, CycleEnd::Cancelled},
                      StopCase{"CtrlC", StopKind::Interrupt, true, CycleEnd::Interrupted}),
    [](const auto& test) { return std::string(test.param.name); });

// A stop at any moment around the port's open (the operator's Cancel as a receiver is awaited):
// once the cycle has ended the port is closed, and the record names the device the port led to,
// or none when the stop came before the open.
TEST_F(ReceiverCycleTest, AStopAtAnyMomentOfTheOpenLeavesThePortClosed) {
    // The test reads the records under the same mutex that Write takes, since the cycle's thread
    // may be writing one.
    struct Kept : RecordSink {
        std::mutex mutex;
        std::vector<ReceiverRecord> records;
        std::string Write(const ReceiverRecord& record) override {
            std::lock_guard lock(mutex);
            records.push_back(record);
            return {};
        }
    } kept;
    settings.receivers = 0;
    SetUpDownload();
    cycle->SetRecordSink(&kept);
    const std::string device = std::filesystem::canonical(sim->SlavePath()).string();
    // The delay is i % 60 times 50 us, so 0 to 2950 us, and each of the 60 delays comes up at
    // least six times over the 400 tries.
    constexpr int kTries = 400;
    int opened = 0;
    for (int i = 0; i < kTries; ++i) {
        SCOPED_TRACE(i);
        display.ClearReports();
        cycle->Start(DumpFile{});
        // From before the cycle's thread runs to well after the open, in 50 us steps.
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 60)));
        cycle->RequestStop(StopKind::Cancel);
        ASSERT_EQ(End(), CycleEnd::Cancelled);
        EXPECT_FALSE(run.port.IsOpen());
        std::lock_guard lock(kept.mutex);
        // Exactly one record per try, even when the stop came before the open. The device it names
        // is empty or the slave's canonical path.
        ASSERT_EQ(kept.records.size(), static_cast<size_t>(i + 1));
        const std::string& named = kept.records.back().device;
        EXPECT_TRUE(named.empty() || named == device) << named;
        if (!named.empty()) ++opened;
    }
    // At least one stop must have come after the open, or the device-naming branch would go
    // unchecked.
    EXPECT_GT(opened, 0) << "no stop came after the open";
    // All the delays are under 3 ms, and nothing may be sent in that time.
    EXPECT_EQ(sim->LineTranscript().Bytes(Transcript::Direction::FromHost).size(), 0u)
        << "a stop within the first half second sends nothing";
}

// Out of the pause the cycle works for the next receiver again: Cancel while it is awaited is
// the operator's cancel, not the end of a pause.
TEST_F(ReceiverCycleTest, AfterThePauseTheNextReceiverIsCancelledAsTheFirst) {
    // After the first reboot the sim is powered off, so the second receiver never answers. The
    // test waits until there is one report and the phase is Working, so the Cancel falls while a
    // receiver is awaited.
    settings.receivers = 0;
    SetUpDownload();
    cycle->Start(std::move(dumpTarget));
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->Download().reboots == 1; }, 60s));
    sim->PowerOff();
    ASSERT_TRUE(sim->WaitUntil(
        [this] { return Reports().size() == 1 && cycle->Phase() == CyclePhase::Working; }, 20s))
        << "the second receiver is awaited";
    EXPECT_EQ(cycle->RequestStop(StopKind::Cancel), StopAnswer::Stopped);
    EXPECT_EQ(End(), CycleEnd::Cancelled);
}

// Page 2 is the burn. There Cancel is refused and not allowed, while Interrupt is deferred: the
// cycle still sees the burn through and reboots the receiver, then ends Interrupted with the
// report Loaded.
TEST_F(ReceiverCycleTest, DuringTheBurnCancelIsRefusedAndCtrlCWaitsForTheReboot) {
    SetUpDownload(LongBurn());
    cycle->Start(std::move(dumpTarget));
    ASSERT_TRUE(display.WaitForPage(2, 60s));
    EXPECT_FALSE(cycle->CancelAllowed());
    EXPECT_EQ(cycle->RequestStop(StopKind::Cancel), StopAnswer::Refused);
    EXPECT_EQ(cycle->RequestStop(StopKind::Interrupt), StopAnswer::Deferred);
    EXPECT_EQ(End(), CycleEnd::Interrupted);
    EXPECT_EQ(sim->Download().burns, 1);
    EXPECT_TRUE(RebootedTimes(*sim, 1)) << "the burned receiver is rebooted before the end";
    EXPECT_EQ(Reports().at(0).result, ReceiverResult::Loaded);
    EXPECT_FALSE(display.Visible(ids::kBurnFailed));
}

// StopKind::Now ends at once with BurnAbandoned. No burn result is shown and no marker is sent,
// and the report is Cancelled at stage Burn with a text saying the burn was left running.
TEST_F(ReceiverCycleTest, StoppedAtOnceDuringTheBurnSaysNothingOfItsResult) {
    SetUpDownload(LongBurn());
    cycle->Start(std::move(dumpTarget));
    ASSERT_TRUE(display.WaitForPage(2, 60s));
    EXPECT_EQ(cycle->RequestStop(StopKind::Now), StopAnswer::Stopped);
    EXPECT_EQ(End(), CycleEnd::BurnAbandoned);
    EXPECT_FALSE(display.Visible(ids::kBurnFailed)) << "the burn was not seen to its end";
    EXPECT_FALSE(display.Visible(ids::kBurnSucceeded));
    EXPECT_EQ(HostSent().find("TIXE_DMC"), std::string::npos);
    auto report = Reports().at(0);
    EXPECT_EQ(report.result, ReceiverResult::Cancelled);
    EXPECT_EQ(report.failure.stage, Stage::Burn);
    EXPECT_EQ(report.failure.text,
              "Stopped during the burn: the receiver's burn was left running.");
}

// An upload to a port path that does not exist fails before its stage, yet after the dump file was
// created. No path + ".part" file is left, Back is enabled and Cancel is not, and the failure kind
// is PortOpen.
TEST_F(ReceiverCycleTest, DumpFailingBeforeItsStageClosesTheDumpFile) {
    run.source.mode = RunMode::Upload;
    run.source.portName = "/dev/no-such-port";
    std::string path = files.Path("dump.bin");
    ASSERT_EQ(dumpTarget.Create(path, true), CreateResult::Created);
    MakeCycle();
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Failed);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"))
        << "a dump that never began leaves nothing";
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Can not open serial port!"}));
    EXPECT_TRUE(display.Enabled(ids::kBack));
    EXPECT_FALSE(display.Enabled(ids::kCancel));
    EXPECT_FALSE(display.Visible(ids::kTransferFailed));
    EXPECT_EQ(Reports().at(0).failure.kind, FailureKind::PortOpen);
}

// The flash is 64 KiB of a built release. The file at filePath must equal it byte for byte, Finish
// is enabled, and the download line shows the dump's own text.
TEST_F(ReceiverCycleTest, DumpReadsTheFlashAndShowsItsOwnStatusLine) {
    const std::vector<uint8_t> flash = FlashOf(Release(0), 64 * 1024);
    SetUpDump(flash);
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Served);
    EXPECT_FALSE(run.port.IsOpen());
    std::ifstream in(run.source.filePath, std::ios::binary);
    std::vector<uint8_t> dumped(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(dumped == flash);
    EXPECT_TRUE(display.Enabled(ids::kFinish));
    EXPECT_EQ(display.Text(ids::kDownloadLine), "Start Dumping Flash");
    EXPECT_EQ(Reports().at(0).result, ReceiverResult::Dumped);
}

// The records of a cycle: every field of a good load, for each receiver in a row.
TEST_F(ReceiverCycleTest, TwoReceiversInARowGiveTwoLoadedRecords) {
    SimOptions options;
    options.freshAfterReboot = true;
    settings.receivers = 2;
    SetUpDownload(options);
    RecordStore store(files.Path("records.sqlite"));
    cycle->SetRecordSink(&store);
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Served);
    auto got = Reports();
    auto records = AllRecords(store.Path());
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(got.size(), 2u);

    const std::string image = FileText(run.source.filePath);
    // Fixed-width UTC with milliseconds and a Z, so plain string comparison orders two times
    // correctly, as the EXPECT_LT below relies on.
    const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const ReceiverRecord& record = records[i];
        EXPECT_TRUE(got[i].recordWarning.empty()) << got[i].recordWarning;
        EXPECT_TRUE(std::regex_match(record.started, utc)) << record.started;
        EXPECT_TRUE(std::regex_match(record.finished, utc)) << record.finished;
        EXPECT_LT(record.started, record.finished);
        EXPECT_EQ(record.host, MachineName());
        EXPECT_FALSE(record.host.empty());
        EXPECT_EQ(record.port, sim->SlavePath());
        EXPECT_EQ(record.device, std::filesystem::canonical(sim->SlavePath()).string());
        EXPECT_EQ(record.mode, "download");
        EXPECT_EQ(record.image, run.source.filePath);
        EXPECT_EQ(record.imageSize, static_cast<int64_t>(image.size()));
        // The CRC covers the whole image file in a single BlockCrc call from kCrcStart, written as
        // CrcText gives it.
        EXPECT_EQ(record.imageCrc,
                  CrcText(BlockCrc(kCrcStart, reinterpret_cast<const uint8_t*>(image.data()),
                                   static_cast<int32_t>(image.size()))));
        EXPECT_EQ(record.upgradeType, "allcode");
        EXPECT_EQ(record.output, "");
        EXPECT_EQ(record.result, "loaded");
        EXPECT_EQ(record.stage, "");
        EXPECT_EQ(record.message, "");
        EXPECT_EQ(record.bytesSent, static_cast<int64_t>(got[i].bytesSent));
        EXPECT_EQ(record.bytesReceived, static_cast<int64_t>(got[i].bytesReceived));
        EXPECT_GT(record.bytesSent, 6000);
        EXPECT_GT(record.bytesReceived, 0);
        EXPECT_DOUBLE_EQ(record.seconds, got[i].seconds);
        EXPECT_EQ(record.flashType, 5);
        EXPECT_EQ(record.flashSize, 0x200000);
        EXPECT_EQ(record.bootVersion, "v1.0");
        EXPECT_EQ(record.slaveDamaged, 0);
        EXPECT_EQ(record.blocks, "0x424F4F54 v1.0; 0x21DE0001 v1.0; 0x22DD0002 v1.0");
    }
    // One receiver is finished before the next starts, compared as strings in the same fixed-width
    // format.
    EXPECT_LE(records[0].finished, records[1].started) << "one receiver after the other";
}

// A receiver that fails keeps the stage, the message the operator was shown and the kind of
// failure, and what it said of itself up to there.
TEST_F(ReceiverCycleTest, FailedReceiversAreRecordedWithTheirStageMessageAndKind) {
    struct Case {
        const char* what;
        // Captureless lambdas convert to this function pointer, so each case can set its own sim
        // options.
        void (*set)(SimOptions&);
        const char* stage;
        const char* message;
        const char* kind;
        // nullopt where the failure comes at the receiver information stage, before any flash size
        // is recorded.
        std::optional<int64_t> flashSize;
    } cases[] = {
        {"burn error",
         [](SimOptions& o) {
             o.download.burnScript = {"B0001\r\n", "E:0A1B2C\r"};
         },
         "burn", "Burn Flash error, error address:0A1B2C", "refused", 0x200000},
        {"unknown flash type", [](SimOptions& o) { o.flashType = 17; }, "receiver information",
         "STB flash type unknown", "incompatible", std::nullopt},
        {"burn not echoed",
         [](SimOptions& o) {
             o.download.garbleCommand = "burn\r";
             o.download.garbleByte = 2;
         },
         "burn", "The receiver did not echo \"burn\".", "no answer", 0x200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        display.ClearReports();
        SimOptions options;
        c.set(options);
        SetUpDownload(options);
        // A store per case, so each case's file holds only its own record.
        RecordStore store(files.Path(std::string(c.what) + ".sqlite"));
        cycle->SetRecordSink(&store);
        cycle->Start(std::move(dumpTarget));
        EXPECT_EQ(End(), CycleEnd::Failed);
        auto records = AllRecords(store.Path());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].result, "failed");
        EXPECT_EQ(records[0].stage, c.stage);
        EXPECT_EQ(records[0].message, c.message);
        EXPECT_EQ(records[0].kind, c.kind);
        EXPECT_EQ(records[0].flashType, options.flashType);
        EXPECT_EQ(records[0].flashSize, c.flashSize);
        EXPECT_EQ(records[0].bootVersion, "v1.0");
        cycle.reset();
        sim.reset();
    }
}

// The burn is done but the reboot goes unheard: the receiver is loaded, and its report and
// record say that it did not restart.
TEST_F(ReceiverCycleTest, AReceiverThatDoesNotEchoRebootIsLoadedAndSaysSo) {
    // Only the reboot command's echo is garbled. The receiver is still Loaded and the cycle
    // Served, while the warning goes into the report and into the record as message, with stage
    // reboot and an empty kind.
    SimOptions options;
    options.download.garbleCommand = "reboot\r";
    options.download.garbleByte = 3;
    SetUpDownload(options);
    RecordStore store(files.Path("records.sqlite"));
    cycle->SetRecordSink(&store);
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Served);
    auto got = Reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, ReceiverResult::Loaded);
    const std::string warning = "The receiver did not echo \"reboot\": switch it off and on.";
    EXPECT_EQ(got[0].rebootWarning, warning);
    EXPECT_FALSE(run.port.IsOpen());
    auto records = AllRecords(store.Path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, "loaded");
    EXPECT_EQ(records[0].stage, "reboot");
    EXPECT_EQ(records[0].message, warning);
    EXPECT_EQ(records[0].kind, "") << "loaded: no failure to name";
}

// A dump gives mode upload and result dumped, names the output file, and leaves the image fields
// empty. Its received byte count matches the report's.
TEST_F(ReceiverCycleTest, DumpGivesADumpedRecordWithItsOutput) {
    SetUpDump(FlashOf(Release(0), 64 * 1024));
    RecordStore store(files.Path("records.sqlite"));
    cycle->SetRecordSink(&store);
    cycle->Start(std::move(dumpTarget));
    EXPECT_EQ(End(), CycleEnd::Served);
    auto records = AllRecords(store.Path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].mode, "upload");
    EXPECT_EQ(records[0].result, "dumped");
    EXPECT_EQ(records[0].output, run.source.filePath);
    EXPECT_EQ(records[0].image, "");
    EXPECT_EQ(records[0].imageCrc, "");
    EXPECT_EQ(records[0].bytesReceived, static_cast<int64_t>(Reports().at(0).bytesReceived));
    EXPECT_GT(records[0].bytesReceived, 0);
}

// Adapters are pulled and plugged back on a bench: a port that goes away is named as the cause,
// never the receiver, and while the bench waits for a receiver it is waited for.
class PulledAdapterTest : public ReceiverCycleTest {
  protected:
    // The receiver behind a link, as an adapter behind its /dev/serial/by-id name.
    void SetUpLinked(SimOptions options = {}) {
        // The cycle opens the sim through a link named COM1 in the test's folder, as a by-id name
        // would lead to an adapter.
        SetUpDownload(std::move(options));
        run.source.portName = files.Path("COM1");
        ASSERT_TRUE(sim->MakeLink(run.source.portName));
    }
    // A pulled port must fail with kind PortLost in the given stage, with a text that starts with
    // the port-went-away phrase. It must be shown to the operator exactly once, with the same
    // text.
    void ExpectBlamesThePort(const ReceiverReport& report, Stage stage) {
        EXPECT_EQ(report.result, ReceiverResult::Failed);
        EXPECT_EQ(report.failure.stage, stage);
        EXPECT_EQ(report.failure.kind, FailureKind::PortLost);
        EXPECT_EQ(
            report.failure.text.rfind("The serial port went away: check the cable or adapter (", 0),
            0u)
            << report.failure.text;
        auto texts = MessageTexts();
        ASSERT_EQ(texts.size(), 1u) << "the operator is told once";
        EXPECT_EQ(texts[0], report.failure.text);
    }
};

// The sim starts off, so the unplug falls while the cycle is knocking. The cycle waits instead of
// failing, and the port test line shows the reason with no report. Once the port is plugged back
// and the receiver powered on, the run is served and the line is restored.
TEST_F(PulledAdapterTest, WhileWaitingForAReceiverThePortIsWaitedForAndTheBenchGoesOn) {
    SimOptions options;
    options.startOff = true;
    SetUpLinked(options);
    cycle->Start(std::move(dumpTarget));
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->CountFromHost('c') >= 2; }, 10s));
    sim->Unplug();
    ASSERT_TRUE(display.WaitForLog("Waiting for the port to come back...", 10s));
    EXPECT_NE(display.Text(ids::kPortTestLine)
                  .rfind("The serial port went away: check the cable or adapter (", 0),
              std::string::npos);
    EXPECT_TRUE(Reports().empty()) << "no receiver was there to fail";
    ASSERT_TRUE(sim->PlugBack());
    sim->PowerOn();
    EXPECT_EQ(End(), CycleEnd::Served);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].result, ReceiverResult::Loaded);
    EXPECT_EQ(sim->Download().burns, 1);
    EXPECT_EQ(display.Text(ids::kPortTestLine), "Test serial port status");
    EXPECT_TRUE(MessageTexts().empty());
}

// The unplug falls once "version\r" has gone out. The failure is PortLost at stage ReceiverInfo,
// not a receiver failure.
TEST_F(PulledAdapterTest, DuringTheInformationTheCableIsBlamedNotTheReceiver) {
    SetUpLinked();
    cycle->Start(std::move(dumpTarget));
    ASSERT_TRUE(
        sim->WaitUntil([this] { return HostSent().find("version\r") != std::string::npos; }, 30s));
    sim->Unplug();
    EXPECT_EQ(End(), CycleEnd::Failed);
    ASSERT_EQ(Reports().size(), 1u);
    ExpectBlamesThePort(Reports()[0], Stage::ReceiverInfo);
}

// Pulled in the pause after a good load and plugged back later: the next receiver is served.
TEST_F(PulledAdapterTest, InThePauseBetweenReceiversThePortIsWaitedFor) {
    // The unplug comes after the first reboot, in the pause. The cycle waits, serves the second
    // receiver once the port is back, and shows no message.
    SimOptions options;
    options.freshAfterReboot = true;
    settings.receivers = 2;
    SetUpLinked(options);
    cycle->Start(std::move(dumpTarget));
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->Download().reboots == 1; }, 60s));
    sim->Unplug();
    ASSERT_TRUE(display.WaitForLog("Waiting for the port to come back...", 10s));
    ASSERT_TRUE(sim->PlugBack());
    EXPECT_EQ(End(), CycleEnd::Served);
    auto got = Reports();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].result, ReceiverResult::Loaded);
    EXPECT_EQ(sim->Download().burns, 2);
    EXPECT_TRUE(MessageTexts().empty()) << "no \"Can not open serial port!\"";
}

// The unplug comes after the first accepted frame. The failure lands at stage Download with the
// transfer-failed page, and nothing is burned.
TEST_F(PulledAdapterTest, MidTransferTheCableIsBlamedNotTheReceiver) {
    SimOptions options;
    options.baud = 115200;
    SetUpLinked(options);
    cycle->Start(std::move(dumpTarget));
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->Download().framesAccepted >= 1; }, 30s));
    sim->Unplug();
    EXPECT_EQ(End(), CycleEnd::Failed);
    ASSERT_EQ(Reports().size(), 1u);
    ExpectBlamesThePort(Reports()[0], Stage::Download);
    EXPECT_TRUE(display.Visible(ids::kTransferFailed));
    EXPECT_EQ(sim->Download().burns, 0);
}

// Waiting for the burn bar's first position puts the unplug inside the burn. The text warns that
// the burn may go on, the burn heading stays, no burn failure is shown, and burnMayRunFor is at
// least 30 s.
TEST_F(PulledAdapterTest, DuringTheBurnTheOperatorIsToldTheReceiverStillBurns) {
    SetUpLinked(LongBurn());
    cycle->Start(std::move(dumpTarget));
    ASSERT_TRUE(display.WaitForPage(2, 60s));
    ASSERT_TRUE(display.WaitForLog("position " + std::to_string(ids::kBurnBar), 30s));
    sim->Unplug();
    EXPECT_EQ(End(), CycleEnd::Failed);
    ASSERT_EQ(Reports().size(), 1u);
    const ReceiverReport report = Reports()[0];
    ExpectBlamesThePort(report, Stage::Burn);
    EXPECT_NE(report.failure.text.find("The receiver is probably still burning its flash: do not "
                                       "switch it off for the next "),
              std::string::npos)
        << report.failure.text;
    EXPECT_FALSE(display.Visible(ids::kBurnFailed)) << "the burn did not fail";
    EXPECT_TRUE(display.Visible(ids::kBurnHeading)) << "\"DO NOT power off!\" stays";
    EXPECT_GE(run.burnMayRunFor, 30s);
    EXPECT_EQ(sim->Download().reboots, 0);
}

}  // namespace
