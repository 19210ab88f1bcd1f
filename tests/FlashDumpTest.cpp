/*
 * Tests the reading of a receiver's flash into a file, against a simulated receiver on a
 * pseudo-terminal. Each test builds SimOptions (the flash bytes, plus any fault in its dump
 * settings), and Connect starts the simulator, opens the run's port and creates the dump target;
 * only then is ReceiveFlashDump or DumpFlash called with the shared RunState and DumpFile. The
 * checks read back the dump file, the O/E replies the simulator logged per block, the percents and
 * messages the RecordingDisplay kept, and the failure the run recorded.
 */
#include "protocol/FlashDump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <thread>

#include "app/WizardIds.h"
#include "core/RunState.h"
#include "protocol/PortTest.h"
#include "sim/ReceiverSim.h"
#include "tests/RecordingDisplay.h"
#include "tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

// 2 us a poll: a byte that never comes is given up after 1 s.
constexpr std::chrono::nanoseconds kTestPoll{2000};

// The generator is seeded, so a given size and seed give the same bytes on every run; each byte is
// the low 8 bits of one 32-bit draw.
std::vector<uint8_t> RandomFlash(size_t size, uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::vector<uint8_t> flash(size);
    for (auto& byte : flash)
        byte = static_cast<uint8_t>(random());
    return flash;
}

// Erased flash reads 0xFF; a whole erased 1024-byte block is what the simulator sends as a blank
// packet. The range is not checked, so from + length must lie inside the flash.
void Erase(std::vector<uint8_t>& flash, size_t from, size_t length) {
    std::fill_n(flash.begin() + static_cast<long>(from), length, uint8_t{0xFF});
}

class FlashDumpTest : public ::testing::Test {
  protected:
    RecordingDisplay display;
    // The short poll makes a missing byte cost about a second rather than stall the test.
    RunState run{display, kTestPoll};
    DumpFile dump;  // the dump's target, as the cycle hands it to the stage
    std::unique_ptr<ReceiverSim> sim;
    // The process id and the test's name keep concurrent test processes and different tests off
    // one file; TearDown removes it.
    fs::path dumpPath = fs::temp_directory_path() /
                        ("keyupgrade-dump-" + std::to_string(getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());

    void TearDown() override { fs::remove(dumpPath); }

    // The port's Open and the target's Create must both succeed before a test may dump. An empty
    // file argument means the per-test dumpPath; the run's source path is set to the same file so
    // that messages can name it, as the full-disk test expects.
    void Connect(SimOptions options, const std::string& file = {}) {
        sim = std::make_unique<ReceiverSim>(std::move(options));
        ASSERT_TRUE(sim->Start());
        ASSERT_EQ(run.port.Open(sim->SlavePath(), 115200), 1);
        std::string path = file.empty() ? dumpPath.string() : file;
        run.source.filePath = path;
        ASSERT_EQ(dump.Create(path, true), CreateResult::Created);
    }

    SimOptions WithFlash(std::vector<uint8_t> flash) {
        SimOptions options;
        options.flash = std::move(flash);
        return options;
    }

    std::vector<uint8_t> DumpedBytes() const {
        std::ifstream in(dumpPath, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // The receiver reads the tool's last reply a moment after the tool has written it and
    // ended: the replies it has read once they read `expected`, or after a second.
    std::string RepliesRead(const std::string& expected) const {
        // The wait's result is ignored: after the second the replies are returned as they stand,
        // so a mismatch shows what was actually read.
        sim->WaitUntil([&] { return Replies() == expected; }, std::chrono::seconds(1));
        return Replies();
    }

    std::string Replies() const {
        std::string text;
        // Each reply is its code followed by its block number and a space; accepting block 2 and
        // then refusing block 3 reads "O2 E3 ".
        for (auto reply : sim->Dump().Replies()) {
            text += reply.code + std::to_string(reply.block) + " ";
        }
        return text;
    }

    // The percents the bar was moved to, after its reset to 0.
    std::vector<int> Percents() const {
        std::vector<int> shown;
        // "position 1012 " is 14 characters, so substr(14) is the number the bar was moved to.
        for (const std::string& line : display.Log()) {
            if (line.rfind("position 1012 ", 0) == 0) shown.push_back(std::stoi(line.substr(14)));
        }
        // Only a leading 0 is dropped; a log that never showed the reset keeps its first entry.
        if (!shown.empty() && shown.front() == 0) shown.erase(shown.begin());
        return shown;
    }
};

TEST(DumpReplyFormat, AcceptingBlockFive) {
    auto reply = DumpReply(true, 5);
    // 0x4F is 'O', followed by the block number in four bytes, high byte first.
    std::array<uint8_t, 9> expected = {0x4F, 0, 0, 0, 5, 0xEC, 0x15, 0xFF, 0xBB};
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(DumpReply(false, 5)[0], 'E');
}

TEST_F(FlashDumpTest, EmptyFlashAsksForNothingAndSucceeds) {
    Connect(WithFlash({}));
    // With no bytes of flash, "dump\r" is the only thing the host sends, and the file is closed
    // empty.
    EXPECT_TRUE(ReceiveFlashDump(run, dump));
    auto sent = sim->LineTranscript().Bytes(Transcript::Direction::FromHost);
    EXPECT_EQ(std::string(sent.begin(), sent.end()), "dump\r") << "no \"H\"";
    EXPECT_FALSE(dump.Valid()) << "the file is closed";
    EXPECT_TRUE(DumpedBytes().empty());
}

TEST_F(FlashDumpTest, HundredBlocksAdvanceOnePercentEach) {
    auto flash = RandomFlash(100 * 1024);
    Connect(WithFlash(flash));
    // 100 blocks of 1024 bytes, each accepted block moving the bar one percent, give exactly 1 to
    // 100 with no repeats.
    ASSERT_TRUE(DumpFlash(run, dump));
    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(Percents(), expected);
    EXPECT_EQ(display.Text(ids::kTransferPercent), "100%");
    EXPECT_EQ(DumpedBytes(), flash);
    EXPECT_EQ(sim->Dump().packetsSent, 100);
    for (int id :
         {ids::kDownloadLine, ids::kDownloadDone, ids::kTransferBar, ids::kTransferPercent}) {
        EXPECT_TRUE(display.Visible(id)) << id;
    }
    EXPECT_TRUE(display.Enabled(ids::kFinish));
    EXPECT_TRUE(display.Enabled(ids::kBack));
    EXPECT_FALSE(display.Enabled(ids::kCancel));
}

TEST_F(FlashDumpTest, ErasedBlockComesAsABlankPacketAndIsWrittenAsFF) {
    auto flash = RandomFlash(5 * 1024);
    Erase(flash, 3 * 1024, 1024);
    Connect(WithFlash(flash));
    ASSERT_TRUE(ReceiveFlashDump(run, dump));
    EXPECT_EQ(DumpedBytes(), flash);
    // ToHost holds everything the receiver wrote, so the blank packet's header must appear among
    // it.
    auto sent = sim->LineTranscript().Bytes(Transcript::Direction::ToHost);
    std::string line(sent.begin(), sent.end());
    // The explicit length of 12 keeps the four bytes that follow "BLANKPCK".
    EXPECT_NE(line.find(std::string("BLANKPCK\x8F\xA5\x14\x70", 12)), std::string::npos);
    // the echo of "dump\r", the total, then four data packets and one blank one
    EXPECT_EQ(sent.size(), 5u + 4u + 4 * (8 + 1024 + 4) + (8 + 12));
}

// The flash has four blocks with block 1 erased, so the faults aimed at a blank packet use block
// 1. In each case the bad packet is answered E with its block, the resend is answered O, and the
// file still equals the flash.
TEST_F(FlashDumpTest, RefusedPacketsAreAnsweredEAndTheResendIsTaken) {
    struct Case {
        const char* fault;
        void (*set)(DumpFaults&);
        const char* replies;
    } cases[] = {
        {"wrong data checksum", [](DumpFaults& f) { f.corruptBlock = 2; }, "O0 O1 E2 O2 O3 "},
        {"wrong blank checksum", [](DumpFaults& f) { f.badBlankBlock = 1; }, "O0 E1 O1 O2 O3 "},
        {"payload byte never comes", [](DumpFaults& f) { f.missingByteBlock = 0; },
         "E0 O0 O1 O2 O3 "},
        // A whole, well-checksummed packet that stops halfway through its block.
        {"data packet short of its block", [](DumpFaults& f) { f.shortBlock = 2; },
         "O0 O1 E2 O2 O3 "},
        {"blank packet short of its block", [](DumpFaults& f) { f.shortBlock = 1; },
         "O0 E1 O1 O2 O3 "},
        {"last packet short of the flash's end", [](DumpFaults& f) { f.shortBlock = 3; },
         "O0 O1 O2 E3 O3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto flash = RandomFlash(4 * 1024);
        Erase(flash, 1024, 1024);
        SimOptions options = WithFlash(flash);
        // The fault goes into the options before Connect, because the simulator takes its options
        // when it is built.
        c.set(options.dump);
        Connect(options);
        ASSERT_TRUE(ReceiveFlashDump(run, dump));
        EXPECT_EQ(RepliesRead(c.replies), c.replies);
        EXPECT_EQ(DumpedBytes(), flash);
        // Closing the port lets the next case's Connect open it again on a new simulator.
        run.port.Close();
    }
}

// 3000 bytes are two whole blocks plus a 952-byte tail; whether the last packet is sent short,
// padded to 1024, or padded as a blank packet, the file must stop at byte 3000.
TEST_F(FlashDumpTest, LastPacketPastTheEndOfTheFlashIsCutAtTheEnd) {
    struct Case {
        const char* what;
        bool padded;
        bool erasedTail;
    } cases[] = {
        {"last block sent as it is", false, false},
        {"last block padded to 1024 bytes", true, false},
        {"erased last block padded, as a blank packet", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto flash = RandomFlash(3000);
        if (c.erasedTail) Erase(flash, 2048, 3000 - 2048);
        SimOptions options = WithFlash(flash);
        options.dump.paddedLastBlock = c.padded;
        Connect(options);
        ASSERT_TRUE(ReceiveFlashDump(run, dump));
        EXPECT_EQ(RepliesRead("O0 O1 O2 "), "O0 O1 O2 ");
        EXPECT_EQ(DumpedBytes(), flash) << "exactly the flash's 3000 bytes";
        run.port.Close();
    }
}

// Block 37 is refused on every try: blocks 0 to 36 are answered O, then block 37 gets 16 refusals,
// 37 + 16 = 53 replies and packets, and the 16th refusal ends the dump with a Stop message.
TEST_F(FlashDumpTest, BlockRefusedSixteenTimesEndsTheDumpWithAMessage) {
    auto flash = RandomFlash(40 * 1024);
    SimOptions options = WithFlash(flash);
    options.dump.badBlock = 37;
    Connect(options);
    EXPECT_FALSE(DumpFlash(run, dump));
    auto messages = display.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Dump flash error, block 37 failed 16 times!");
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_EQ(messages[0].level, NoticeLevel::Stop);
    EXPECT_EQ(run.failure.kind, FailureKind::Refused);
    EXPECT_EQ(run.failure.text, messages[0].text);
    // The last reply is on its way when the dump ends.
    ASSERT_TRUE(sim->WaitUntil([this] { return sim->Dump().Replies().size() == 37 + 16; },
                               std::chrono::seconds(10)));
    // Everything from the first E37 must be exactly the 16 refusals, so no reply and no request
    // follows them.
    std::string refusals;
    for (int i = 0; i < 16; ++i)
        refusals += "E37 ";
    EXPECT_EQ(Replies().substr(Replies().find("E37")), refusals) << "every packet answered";
    EXPECT_EQ(sim->Dump().packetsSent, 37 + 16) << "no request after the last refusal";
    EXPECT_FALSE(display.Visible(ids::kDownloadDone));
    EXPECT_FALSE(dump.Valid());
    // Neither the target nor its ".part" file is left behind.
    EXPECT_FALSE(fs::exists(dumpPath)) << "a dump with a hole in it is no dump";
    EXPECT_FALSE(fs::exists(dumpPath.string() + ".part"));
}

// A receiver that sends its size and then noise: a header that announces 2 GiB is refused at
// once, never read to its end, and the refusals end the dump with a message.
TEST_F(FlashDumpTest, NoiseAfterTheSizeIsRefusedAtOnceAndEndsTheDump) {
    // Packets 0 and 1 are good and noise follows from packet 2. The 20-second limit shows that a
    // header claiming a huge size is refused rather than read to its end, and 16 refusals end the
    // dump as a bad reply.
    SimOptions options = WithFlash(RandomFlash(8 * 1024));
    options.baud = 115200;
    options.dump.noiseFromPacket = 2;
    Connect(options);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DumpFlash(run, dump));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    auto messages = display.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Dump flash error, the receiver sends packets that make no sense!");
    EXPECT_EQ(run.failure.kind, FailureKind::BadReply);
    sim->WaitUntil([this] { return sim->Dump().Replies().size() >= 2 + 16; },
                   std::chrono::seconds(2));
    const std::string replies = Replies();
    EXPECT_EQ(replies.rfind("O0 O1 E", 0), 0u) << replies;
    EXPECT_EQ(std::count(replies.begin(), replies.end(), 'E'), 16) << "each noise is a refusal";
    EXPECT_FALSE(fs::exists(dumpPath));
}

// Over 10 blocks the refusal of block 7 shows no percent; its accepted resend moves the bar to 80,
// so each tenth appears once.
TEST_F(FlashDumpTest, RefusingBlockSevenLeavesThePercentAlone) {
    SimOptions options = WithFlash(RandomFlash(10 * 1024));
    options.dump.corruptBlock = 7;
    Connect(options);
    ASSERT_TRUE(DumpFlash(run, dump));
    EXPECT_EQ(Percents(), (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_NE(Replies().find("O6 E7 O7"), std::string::npos);
}

// The receiver stops answering from packet 2; the dump ends as NoAnswer with one Stop message, the
// file closed and removed.
TEST_F(FlashDumpTest, ReceiverFallingSilentEndsTheDumpAsAFailure) {
    auto flash = RandomFlash(4 * 1024);
    SimOptions options = WithFlash(flash);
    options.dump.silentFromPacket = 2;
    Connect(options);
    EXPECT_FALSE(DumpFlash(run, dump));
    EXPECT_FALSE(display.Visible(ids::kDownloadDone));
    EXPECT_FALSE(display.Enabled(ids::kFinish));
    EXPECT_FALSE(dump.Valid()) << "closed on the way out";
    EXPECT_FALSE(fs::exists(dumpPath)) << "half a dump is not kept";
    EXPECT_FALSE(fs::exists(dumpPath.string() + ".part"));
    auto messages = display.Messages();
    ASSERT_EQ(messages.size(), 1u) << "never a failure with nothing said";
    EXPECT_EQ(messages[0].text, "Dump flash error, the receiver stopped answering!");
    EXPECT_EQ(messages[0].level, NoticeLevel::Stop);
    EXPECT_EQ(run.failure.kind, FailureKind::NoAnswer);
}

// The port is closed from a second thread after two packets, which the dump takes as the
// operator's cancel. No message is shown and no failure is recorded; the thread is joined before
// anything is checked.
TEST_F(FlashDumpTest, OperatorsCancelEndsTheDumpWithoutAMessage) {
    SimOptions options = WithFlash(RandomFlash(64 * 1024));
    options.baud = 115200;  // slow enough to be caught in the middle
    Connect(options);
    std::thread cancel([this] {
        sim->WaitUntil([this] { return sim->Dump().packetsSent >= 2; }, std::chrono::seconds(30));
        run.port.Close();
    });
    EXPECT_FALSE(DumpFlash(run, dump));
    cancel.join();
    EXPECT_TRUE(display.Messages().empty());
    EXPECT_FALSE(run.failure.Failed()) << "the cancel itself is what the run records";
    EXPECT_FALSE(dump.Valid());
}

// Block 2, the last block, arrives before block 1, so reaching the last block must not end the
// dump while block 1 is still missing.
TEST_F(FlashDumpTest, BlocksOutOfOrderAreAllWaitedFor) {
    auto flash = RandomFlash(3 * 1024);
    SimOptions options = WithFlash(flash);
    options.dump.order = {0, 2, 1};
    Connect(options);
    ASSERT_TRUE(ReceiveFlashDump(run, dump));
    EXPECT_EQ(sim->Dump().packetsSent, 3) << "block 2 reaching the end is not the end";
    EXPECT_EQ(DumpedBytes(), flash);
}

// The percent is bytes received times 100 over the total, rounded down: 2500 bytes come as 1024,
// 2048 and 2500, giving 40 (40.96), 81 (81.92) and 100; a flash of 1 or 50 bytes is one short
// packet and shows only 100. Each case gets its own display and run so that its log holds only
// that case.
TEST_F(FlashDumpTest, PercentNeverDividesByZeroNorPassesAHundred) {
    struct Case {
        size_t total;
        std::vector<int> percents;
    } cases[] = {{50, {100}}, {3072, {33, 66, 100}}, {1, {100}}, {2500, {40, 81, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        RecordingDisplay shown;
        RunState fresh{shown, kTestPoll};
        DumpFile freshDump;
        auto flash = RandomFlash(c.total);
        sim = std::make_unique<ReceiverSim>(WithFlash(flash));
        ASSERT_TRUE(sim->Start());
        ASSERT_EQ(fresh.port.Open(sim->SlavePath(), 115200), 1);
        ASSERT_EQ(freshDump.Create(dumpPath.string(), true), CreateResult::Created);
        ASSERT_TRUE(DumpFlash(fresh, freshDump));
        std::vector<int> seen;
        for (const std::string& line : shown.Log()) {
            // "text 1013 " is 10 characters, so substr(10) is the shown percent without its sign.
            if (line.rfind("text 1013 ", 0) == 0) seen.push_back(std::stoi(line.substr(10)));
        }
        seen.erase(seen.begin());  // the reset's "0%"
        EXPECT_EQ(seen, c.percents);
        EXPECT_EQ(DumpedBytes(), flash) << "short packets arrive whole";
    }
}

// An oversize packet for block 1 is refused and resent. A packet numbered past the three blocks is
// refused under the number it carried, and block 2 then comes again; neither is written.
TEST_F(FlashDumpTest, PacketsThatDoNotFitTheFlashAreRefusedAndNotWritten) {
    struct Case {
        const char* fault;
        void (*set)(DumpFaults&);
        const char* replies;
    } cases[] = {
        {"longer than a block", [](DumpFaults& f) { f.oversizeBlock = 1; }, "O0 E1 O1 O2 "},
        {"numbered past the end", [](DumpFaults& f) { f.pastEndBlock = 2; }, "O0 O1 E8 O2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto flash = RandomFlash(3 * 1024);
        SimOptions options = WithFlash(flash);
        c.set(options.dump);
        Connect(options);
        ASSERT_TRUE(ReceiveFlashDump(run, dump));
        EXPECT_EQ(RepliesRead(c.replies), c.replies);
        EXPECT_EQ(DumpedBytes(), flash) << "nothing written outside the flash or over a block";
        run.port.Close();
    }
}

// The small disk cannot hold 128 KiB. Writing fails with "the disk is full", the unfinished
// ".part" is removed and the 1000-byte dump already there stays as it was. The test is skipped
// where the disk cannot be mounted.
TEST_F(FlashDumpTest, FullDiskIsAFailureThatSaysSoAndKeepsTheOldDump) {
    SmallDisk disk(64);
    if (!disk.Ready()) GTEST_SKIP() << "no right to mount a small disk here";
    const std::string path = disk.Path("dump.bin");
    const std::vector<uint8_t> good(1000, 0x5A);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(good.data()), static_cast<long>(good.size()));
    Connect(WithFlash(RandomFlash(128 * 1024)), path);
    EXPECT_FALSE(DumpFlash(run, dump));
    auto messages = display.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Write file error!");
    EXPECT_EQ(messages[0].details,
              "the disk is full\nNothing was saved: " + path + " is as it was.");
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_EQ(messages[0].level, NoticeLevel::Stop);
    EXPECT_FALSE(display.Visible(ids::kDownloadDone));
    EXPECT_FALSE(dump.Valid());
    EXPECT_FALSE(fs::exists(path + ".part")) << "the unfinished dump is removed";
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), good)
        << "the dump that was there is untouched";
}

// 2 MiB is 2048 blocks. The erased middle covers blocks 256 to 1279 and the erased end the last 64
// blocks, while 500 erased bytes inside block 64 leave it a data block. The port is tested first,
// as a real run would do.
TEST_F(FlashDumpTest, WholeTwoMegabyteFlashWithErasedRegionsEndToEnd) {
    auto flash = RandomFlash(2 * 1024 * 1024, 2007);
    Erase(flash, 0x40000, 0x100000);   // an erased middle
    Erase(flash, 0x1F0000, 0x10000);   // and an erased end
    Erase(flash, 0x10000 + 100, 500);  // not a whole block: sent as data
    Connect(WithFlash(flash));
    ASSERT_TRUE(OpenAndTestPort(run));
    ASSERT_TRUE(DumpFlash(run, dump));
    EXPECT_EQ(DumpedBytes(), flash);
    EXPECT_EQ(display.Text(ids::kTransferPercent), "100%");
    EXPECT_EQ(sim->Dump().packetsSent, 2048);
}

}  // namespace
