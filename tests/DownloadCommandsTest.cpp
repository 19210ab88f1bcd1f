/*
 * Drives the download commands against the simulated receiver and checks what reaches the line,
 * what the receiver counts and what the display shows. Each test calls Setup, which makes the
 * receiver's flash and the accepted image from the same three-block layout and fills
 * run.receiverBlocks directly from the receiver's block records. Most tests send the address
 * command first and then one or more block transfers, moves or a whole plan. Cases that loop close
 * the port at the end of each round because the next Setup connects again.
 */
#include "protocol/DownloadCommands.h"

#include <filesystem>

#include "app/WizardIds.h"
#include "image/UpgradeType.h"
#include "protocol/ReceiverInfo.h"
#include "tests/ReceiverSupport.h"

namespace {

// Block data sizes chosen for their chunk lengths: 2032 and 1484 (1500 bytes on the line).
constexpr size_t kData2032 = 2032 - 112;
// On the line each block counts 16 bytes more than its chunk length, so these become "transfer
// 2048" (two 1024-byte frames) and "transfer 1500" (1024 + 476).
constexpr size_t kData1484 = 1484 - 112;

std::vector<ImageChunk> Layout() {
    ImageChunk boot = Chunk(kBootId, "boot", 300);
    // The boot block's offset to the next block is where the address command starts the download,
    // giving "address 65536".
    boot.nextOffset = 65536;
    return {boot, Chunk(kIdA, "A", kData2032), Chunk(kIdB, "B", kData1484)};
}

class DownloadCommandsTest : public ReceiverTest {
  protected:
    // A receiver and an image with the same blocks; the run knows both block lists.
    void Setup(SimOptions options = {}) {
        options.flash = FlashOf(Layout());
        Connect(options);
        ASSERT_EQ(AcceptImageFile(run, UseImage(Layout())), 1);
        std::vector<uint8_t> body;
        // Joining the records and parsing them gives the run the receiver's block list without
        // sending the information request.
        for (const auto& record : ReceiverModel(options).BlockRecords()) {
            body.insert(body.end(), record.begin(), record.end());
        }
        run.receiverBlocks = ParseBlockRecords(body.data(), static_cast<int>(body.size()));
    }

    std::vector<std::string> Commands() const { return sim->Download().Commands(); }

    // What the host sent after the command line `line`.
    std::string SentAfter(const std::string& line) const {
        std::string sent = HostSent();
        size_t at = sent.find(line);
        // Measures from the first place `line` appears and gives an empty string when it never
        // appears, so a missing command reads as nothing sent.
        return at == std::string::npos ? std::string() : sent.substr(at + line.size());
    }

    std::vector<int> Percents() const {
        std::vector<int> shown;
        for (const std::string& line : display.Log()) {
            // The prefix is 10 characters long, and stoi stops at the '%', so "text 1013 75%"
            // gives 75.
            if (line.rfind("text 1013 ", 0) == 0) shown.push_back(std::stoi(line.substr(10)));
        }
        if (!shown.empty()) shown.erase(shown.begin());  // the reset's 0%
        return shown;
    }
};

TEST_F(DownloadCommandsTest, WholeImageGoesAtOffsetZeroInOneTransferraw) {
    Setup();
    run.wholeImage = 1;
    ASSERT_TRUE(SendAddressCommand(run));
    ASSERT_TRUE(DownloadBlocks(run));
    auto size = std::filesystem::file_size(run.source.filePath);
    std::vector<std::string> expected = {"address 0", "transferraw " + std::to_string(size)};
    EXPECT_EQ(Commands(), expected);
    // The burn computes its percent against planBytes, so it must equal the file length sent raw.
    EXPECT_EQ(run.planBytes, size) << "the burn divides by the file size";
    EXPECT_EQ(Percents().back(), 100);
}

TEST_F(DownloadCommandsTest, StartAddressIsWhereTheBootBlockEnds) {
    Setup();
    ASSERT_TRUE(SendAddressCommand(run));
    run.source.keyOnlyImage = 1;
    // With a key-only image the start comes from the receiver's own boot block, so the second
    // command uses this 4096 and not the image's 65536.
    run.receiverBlocks[0].nextOffset = 4096;
    ASSERT_TRUE(SendAddressCommand(run));
    std::vector<std::string> expected = {"address 65536", "address 4096"};
    EXPECT_EQ(Commands(), expected);
    EXPECT_NE(HostSent().find("address 65536\r"), std::string::npos);
}

TEST_F(DownloadCommandsTest, BlocksGoInFramesOf1024WithTheirOwnChecksums) {
    Setup();
    ASSERT_TRUE(SendAddressCommand(run));
    ASSERT_TRUE(TransferBlock(run, 1));
    ASSERT_TRUE(TransferBlock(run, 2));
    std::vector<std::string> expected = {"address 65536", "transfer 2048", "transfer 1500"};
    EXPECT_EQ(Commands(), expected);
    // Every frame is checked from a fresh checksum on the receiver's side; all were taken.
    EXPECT_EQ(sim->Download().framesAccepted, 4);
    EXPECT_EQ(sim->Download().framesRefused, 0);
    // Every frame is followed by 4 checksum bytes.
    EXPECT_EQ(SentAfter("transfer 1500\r").size(), 1024u + 4 + 476 + 4);
    EXPECT_FALSE(run.gate.Transferring());
}

TEST_F(DownloadCommandsTest, RefusedFramesAreSentOnceMore) {
    struct Case {
        const char* answers;
        std::vector<int> refuse;
        int times;
        int result;
        int framesSent;
    } cases[] = {{"E O", {0}, 1, 1, 3}, {"E E", {0}, 2, 0, 2}, {"E O E O", {0, 1}, 1, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        SimOptions options;
        options.download.refuseFrames = c.refuse;
        options.download.refuseTimes = c.times;
        Setup(options);
        ASSERT_TRUE(SendAddressCommand(run));
        EXPECT_EQ(static_cast<bool>(TransferBlock(run, 1)), c.result == 1);
        EXPECT_EQ(sim->Download().framesAccepted + sim->Download().framesRefused, c.framesSent);
        EXPECT_EQ(SentAfter("transfer 2048\r").size(), c.framesSent * (1024u + 4));
        EXPECT_FALSE(run.gate.Transferring()) << "cleared on every way out";
        run.port.Close();
    }
}

TEST_F(DownloadCommandsTest, AnswerXEndsAtOnce) {
    SimOptions frameX;
    frameX.download.xFrame = 1;
    Setup(frameX);
    ASSERT_TRUE(SendAddressCommand(run));
    EXPECT_FALSE(TransferBlock(run, 1));
    // With xFrame = 1 the second frame is answered X, so exactly the two frames already sent went
    // out and no resend followed.
    EXPECT_EQ(SentAfter("transfer 2048\r").size(), 2 * (1024u + 4)) << "no repeat after an X";
    run.port.Close();

    SimOptions commandX;
    commandX.download.answerX = "transfer";
    Setup(commandX);
    ASSERT_TRUE(SendAddressCommand(run));
    EXPECT_FALSE(TransferBlock(run, 1));
    // When the transfer command itself is answered X, no frame bytes follow it.
    EXPECT_EQ(SentAfter("transfer 2048\r"), "") << "no frame after a refused command";
}

TEST_F(DownloadCommandsTest, ReceiverFallingSilentMidTransferFails) {
    SimOptions options;
    options.download.silentFromFrame = 1;
    Setup(options);
    ASSERT_TRUE(SendAddressCommand(run));
    EXPECT_FALSE(TransferBlock(run, 1));
    // Frames 0 and 1 went out; the receiver gives no answer to frame 1, and the host neither
    // resends nor shows a message.
    EXPECT_EQ(SentAfter("transfer 2048\r").size(), 2 * (1024u + 4)) << "no resend after silence";
    EXPECT_TRUE(display.Messages().empty());
    EXPECT_FALSE(run.gate.Transferring());
}

TEST_F(DownloadCommandsTest, CommandFailuresSendNothingMore) {
    struct Case {
        const char* what;
        void (*set)(DownloadFaults&);
    } cases[] = {
        {"no answer", [](DownloadFaults& f) { f.noAnswer = "transfer"; }},
        {"garbled echo",
         [](DownloadFaults& f) {
             f.garbleCommand = "transfer";
             f.garbleByte = 10;  // the first digit
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimOptions options;
        c.set(options.download);
        Setup(options);
        ASSERT_TRUE(SendAddressCommand(run));
        EXPECT_FALSE(TransferBlock(run, 1));
        EXPECT_EQ(sim->Download().framesAccepted + sim->Download().framesRefused, 0);
        EXPECT_TRUE(display.Messages().empty()) << "protocol failures show no message";
        run.port.Close();
    }
    // The absence of "transfer 20" shows the host stopped sending the command at the garbled digit
    // rather than sending it whole.
    EXPECT_EQ(HostSent().find("transfer 20"), std::string::npos) << "stopped at the wrong echo";
}

TEST_F(DownloadCommandsTest, ProgressFiftySeventyFiveHundred) {
    Setup();
    // Receiver block A moves (2048 bytes), image block A is sent (2048 bytes).
    run.plan = {PlanStep{PLAN_MOVE, 0, 65536}, PlanStep{PLAN_MOVE, 1, 2048},
                PlanStep{PLAN_TRANSFER, 1, 0}};
    run.progressTotal = 4096;
    ASSERT_TRUE(SendAddressCommand(run));
    ASSERT_TRUE(DownloadBlocks(run));
    EXPECT_EQ(Percents(), (std::vector<int>{50, 75, 100}));
    std::vector<std::string> expected = {"address 65536", "move " + std::to_string(kIdA) + " 2048",
                                         "transfer 2048"};
    EXPECT_EQ(Commands(), expected);
    for (int id : {ids::kDownloadLine, ids::kDownloadDone, ids::kTransferResult}) {
        EXPECT_TRUE(display.Visible(id)) << id;
    }
    EXPECT_EQ(display.Text(ids::kDownloadLine), "Start downloading");
    EXPECT_TRUE(display.Enabled(ids::kNext));
}

TEST_F(DownloadCommandsTest, MoveOfTheLastBlockSendsSizeZero) {
    Setup();
    ASSERT_TRUE(SendAddressCommand(run));
    // A size of 0 goes out as given when the last block is moved.
    ASSERT_TRUE(MoveBlock(run, 2, 0));
    EXPECT_EQ(Commands().back(), "move " + std::to_string(kIdB) + " 0");
}

TEST_F(DownloadCommandsTest, PlanOfTheBootBlockAloneSendsNothing) {
    Setup();
    // A plan with only the boot step sends no command, not even the address, yet still shows the
    // download as done and enables Next.
    run.plan = {PlanStep{PLAN_MOVE, 0, 65536}};
    ASSERT_TRUE(DownloadBlocks(run));
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(display.Visible(ids::kDownloadDone));
    EXPECT_TRUE(display.Visible(ids::kTransferResult));
    EXPECT_TRUE(display.Enabled(ids::kNext));
}

TEST_F(DownloadCommandsTest, PercentPastAHundredShowsNothingNew) {
    Setup();
    run.plan = {PlanStep{PLAN_MOVE, 0, 65536}, PlanStep{PLAN_MOVE, 1, 2048}};
    // The move's 2048 bytes over a total of 1000 gives 204%; values past 100 are not shown, so the
    // percent text stays at its reset "0%".
    run.progressTotal = 1000;  // smaller than the move: 204%
    ASSERT_TRUE(SendAddressCommand(run));
    ASSERT_TRUE(DownloadBlocks(run));
    EXPECT_TRUE(Percents().empty());
    EXPECT_EQ(display.Text(ids::kTransferPercent), "0%");
}

// Whatever happens to the file once it was accepted, the receiver gets the accepted bytes.
TEST_F(DownloadCommandsTest, AFileReplacedAfterAcceptanceIsNotSent) {
    Setup();
    const std::vector<uint8_t> accepted = BuildImage(Layout());
    ASSERT_TRUE(SendAddressCommand(run));
    for (const char* how : {"rewritten", "removed"}) {
        SCOPED_TRACE(how);
        if (std::string(how) == "rewritten") {
            std::vector<ImageChunk> other = Layout();
            for (auto& chunk : other)
                chunk.data = PatternData(chunk.data.size(), 99);
            files.Write("image.bin", other);
        } else {
            std::filesystem::remove(run.source.filePath);
        }
        const std::string before = HostSent();
        ASSERT_TRUE(TransferBlock(run, 1));
        const std::string sent = HostSent().substr(before.size());
        const std::string command = "transfer 2048\r";
        ASSERT_EQ(sent.rfind(command, 0), 0u) << sent.substr(0, 20);
        // The first frame is compared with the accepted image's bytes from block 1's start in the
        // file, not with the file now on disk.
        const uint32_t start = run.fileBlocks[1].start;
        const std::string frame = sent.substr(command.size(), 1024);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), accepted.begin() + start,
                               [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
            << "the first frame is the accepted image's";
    }
}

TEST_F(DownloadCommandsTest, ImageNotHeldFailsAfterTheReceiverSaidYes) {
    Setup();
    // Without the held image, the receiver has already accepted "transfer 2048" when reading the
    // block fails.
    run.image.reset();
    ASSERT_TRUE(SendAddressCommand(run));
    EXPECT_FALSE(TransferBlock(run, 1));
    EXPECT_EQ(Commands().back(), "transfer 2048");
    auto messages = display.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // This is the only message, and it is shown at Stop level.
    EXPECT_EQ(messages[0].text, "Read file error!");
    EXPECT_EQ(messages[0].level, NoticeLevel::Stop);
    EXPECT_FALSE(run.gate.Transferring());
    // The receiver took "transfer" and waits for frames: it is told to leave, so that the
    // next knock is not taken for frame data.
    EXPECT_TRUE(
        sim->WaitUntil([this] { return sim->Download().abandoned == 1; }, std::chrono::seconds(5)));
}

}  // namespace
