/*
 * Tests the JobRunner, which runs a download or a dump job on its own thread and reports the
 * JobResult through a callback that fulfils a promise. SetUpDownload fills page 1 of the run as
 * the wizard would: the port of a simulated receiver that holds release 0, an accepted image of
 * release 1, and the allcode type applied. Each test then calls OnStartJob and, where a test needs
 * it, sets the burn event, calls Stop or cancels. Result waits for the job's end, and the checks
 * read the posted messages, the display's page and the simulator's record.
 */
#include "jobs/Jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "core/Ids.h"
#include "image/UpgradeType.h"
#include "protocol/BurnRebootCancel.h"
#include "tests/ReceiverSupport.h"

using namespace std::chrono_literals;

namespace {

// The jobs on their thread, against a receiver that holds the older release.
class JobsTest : public ReceiverTest {
  protected:
    // A promise can be fulfilled only once and give out only one future, so each test ends one job
    // and calls Result at most once.
    std::promise<JobResult> ended;
    // The callback runs on the job's thread; the promise carries its result over to the test's
    // thread.
    JobRunner runner{run, [this](JobResult result) { ended.set_value(result); }};

    void SetUpDownload(SimOptions options = {}) {
        options.flash = FlashOf(Release(0));
        sim = std::make_unique<ReceiverSim>(std::move(options));
        ASSERT_TRUE(sim->Start());
        run.page1.portName = sim->SlavePath();
        // Accepting the image and applying the type both return 1 on success; the job later sends
        // what was accepted here.
        ASSERT_EQ(AcceptImageFile(run, UseImage(Release(1))), 1);
        run.page1.typeIndex = 0;  // allcode
        ASSERT_EQ(ApplyUpgradeType(run), 1);
    }
    JobResult Result() {
        auto future = ended.get_future();
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready) << "the job never ended";
        return future.get();
    }
    // After a failure the job must leave the run clean: port closed, receiver blocks and plan
    // emptied, with only Back and Cancel open.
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

TEST_F(JobsTest, DownloadWaitsForTheBurnPageThenBurns) {
    SetUpDownload();
    runner.OnStartJob();
    ASSERT_TRUE(display.WaitForPosted(ids::WM_SHOW_BURN_PAGE, 30s));
    // The pause gives a job that did not wait for the burn page the time to burn, which the burns
    // count would then show.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sim->Download().burns, 0) << "no burn before the burn page is up";
    runner.burnFlashEvent.Set();
    EXPECT_EQ(Result(), JobResult::Succeeded);
    EXPECT_EQ(display.PostedMessages(),
              (std::vector<int>{ids::WM_SHOW_BURN_PAGE, ids::WM_BURN_DONE}));
    EXPECT_EQ(sim->Download().burns, 1);
    EXPECT_TRUE(run.receiverBlocks.empty());
    EXPECT_TRUE(run.plan.empty());
    EXPECT_TRUE(run.port.IsOpen()) << "the reboot closes it";
}

TEST_F(JobsTest, FailedStageLeavesTheFailurePageAndAClosedPort) {
    SimOptions options;
    // Type 17 is not a flash type the tool knows, so the job fails at that stage with this one
    // message.
    options.flashType = 17;
    SetUpDownload(options);
    runner.OnStartJob();
    EXPECT_EQ(Result(), JobResult::Failed);
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"STB flash type unknown"}));
    ExpectDownloadFailurePage();
}

TEST_F(JobsTest, FailedBurnTakesTheSameWayOut) {
    SimOptions options;
    // The simulator answers the burn with these lines in turn, and the job takes the answer as a
    // failed burn.
    options.download.burnScript = {"B0001\r\n", "E:0A1B2C\r"};
    SetUpDownload(options);
    runner.OnStartJob();
    ASSERT_TRUE(display.WaitForPosted(ids::WM_SHOW_BURN_PAGE, 30s));
    runner.burnFlashEvent.Set();
    EXPECT_EQ(Result(), JobResult::Failed);
    EXPECT_TRUE(display.Visible(ids::kBurnFailed));
    ExpectDownloadFailurePage();
}

TEST_F(JobsTest, ImageChangedAfterItWasAcceptedIsNotSent) {
    SetUpDownload();
    // Rewritten in place with other contents, as a build on the same machine would.
    WriteFileBytes(run.page1.filePath, BuildImage(Release(2)));
    // The image was rewritten after it was accepted, so the job refuses it before a single byte
    // goes out on the line.
    runner.OnStartJob();
    EXPECT_EQ(Result(), JobResult::Failed);
    auto messages = display.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Image file has changed, please open it again!");
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_TRUE(sim->LineTranscript().Bytes(Transcript::Direction::FromHost).empty());
    ExpectDownloadFailurePage();
}

TEST_F(JobsTest, StopEndsAJobWaitingForAReceiver) {
    SimOptions options;
    options.startOff = true;
    SetUpDownload(options);
    runner.OnStartJob();
    // The receiver starts switched off, so once at least one 'c' has been sent the job is waiting
    // for an answer; Stop must break that wait within 2 s.
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->CountFromHost('c') >= 1; }, 10s));
    auto asked = std::chrono::steady_clock::now();
    runner.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_EQ(Result(), JobResult::Stopped);
    EXPECT_FALSE(runner.Running());
    EXPECT_FALSE(display.Visible(ids::kTransferFailed)) << "a stopped job leaves the page alone";
}

TEST_F(JobsTest, CancelDuringATransferReachesTheReceiverBeforeTheJobLetsGo) {
    SimOptions options;
    options.baud = 115200;
    SetUpDownload(options);
    runner.OnStartJob();
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->Download().framesAccepted >= 2; }, 30s));
    ASSERT_EQ(run.page2.transferring, 1);
    // The job's failure path closes the port as soon as its wait is cut short; the marker
    // must be out before that.
    OnCancelJob(run);
    runner.Stop();
    EXPECT_EQ(Result(), JobResult::Stopped);
    EXPECT_TRUE(sim->WaitUntil([this] { return sim->Download().abandoned == 1; }, 5s));
    EXPECT_FALSE(run.port.IsOpen());
}

TEST_F(JobsTest, DumpFailingBeforeItsStageClosesTheDumpFile) {
    // Download mode off and upload mode on make this a dump job. The port cannot be opened, and
    // the dump file handed over in page 1 must be closed on that early failure.
    run.page1.downloadMode = 0;
    run.page1.uploadMode = 1;
    run.page1.portName = "/dev/no-such-port";
    std::string path = files.Path("dump.bin");
    run.page1.imageFile.Reset(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    runner.OnStartJob();
    EXPECT_EQ(Result(), JobResult::Failed);
    EXPECT_FALSE(run.page1.imageFile.Valid());
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Can not open serial port!"}));
    EXPECT_TRUE(display.Enabled(ids::kBack));
    EXPECT_FALSE(display.Enabled(ids::kCancel));
    EXPECT_FALSE(display.Visible(ids::kTransferFailed));
}

// With a 64 KiB flash, the dump job writes the whole flash into the file handed over in page 1 and
// closes the port when it is done.
TEST_F(JobsTest, DumpJobReadsTheFlashAndClosesThePort) {
    SimOptions options;
    options.flash = FlashOf(Release(0), 64 * 1024);
    sim = std::make_unique<ReceiverSim>(options);
    ASSERT_TRUE(sim->Start());
    run.page1.portName = sim->SlavePath();
    run.page1.downloadMode = 0;
    run.page1.uploadMode = 1;
    std::string path = files.Path("dump.bin");
    run.page1.imageFile.Reset(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    runner.OnStartJob();
    EXPECT_EQ(Result(), JobResult::Succeeded);
    EXPECT_FALSE(run.port.IsOpen());
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> dumped(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(dumped == options.flash);
    EXPECT_TRUE(display.Enabled(ids::kFinish));
}

}  // namespace
