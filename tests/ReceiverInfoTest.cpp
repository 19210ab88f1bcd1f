/*
 * Tests the stage that asks the receiver for its information: the flash-type size table, parsing
 * of block records, version comparison and the main-chip prefix check, then whole requests against
 * a simulated receiver. Request tables build a FreshRun per case, so each case has its own
 * receiver and message log. Single cases use the fixture, whose Setup connects the port and holds
 * the image before RequestReceiverInfo runs. A refused reply must leave exactly one message, and a
 * damaged slave limits which choices CollectReceiverInfo accepts.
 */
#include "protocol/ReceiverInfo.h"

#include <cstring>

#include "app/WizardIds.h"
#include "image/UpgradeType.h"
#include "tests/ReceiverSupport.h"

namespace {

// Boot, A and B blocks of 300, 500 and 200 bytes, all stamped with one version text, so a receiver
// and an image built from these differ only in version.
std::vector<ImageChunk> Blocks(const std::string& version) {
    std::vector<ImageChunk> chunks = {Chunk(kBootId, "boot", 300), Chunk(kIdA, "A", 500),
                                      Chunk(kIdB, "B", 200)};
    for (auto& chunk : chunks)
        chunk.version = version;
    return chunks;
}

class ReceiverInfoTest : public ReceiverTest {
  protected:
    // A receiver whose blocks carry `receiverVersion`, and an image whose carry `imageVersion`.
    void Setup(const std::string& receiverVersion, const std::string& imageVersion,
               SimOptions options = {}) {
        // The flash goes into the options before Connect, since the simulator takes its options
        // when it is built.
        options.flash = FlashOf(Blocks(receiverVersion));
        Connect(std::move(options));
        UseImage(Blocks(imageVersion));
    }
};

TEST(FlashType, SizesOfTheKnownTypes) {
    struct Case {
        int type;
        uint32_t size;
    } cases[] = {{1, 0x80000},   {2, 0x80000},  {7, 0x80000},   {10, 0x80000},  {3, 0x100000},
                 {13, 0x100000}, {5, 0x200000}, {16, 0x200000}, {28, 0x200000}, {0, 0},
                 {17, 0},        {27, 0},       {29, 0},        {255, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(FlashSizeForType(static_cast<uint8_t>(c.type)), c.size) << "type " << c.type;
    }
}

TEST(BlockRecords, WholeRecordsOnlyAndTextsBoundedToTheirField) {
    // A record is 128 bytes here, so the 70 trailing bytes are a partial record the parser must
    // drop, leaving one row.
    std::vector<uint8_t> body(198, 0);  // one record and 70 bytes more
    uint8_t* record = body.data();
    record[3] = 7;                      // id 7
    // Fields read big-endian: byte 6 of the four-byte length at offset 4 set to 1 gives
    // 0x00000100.
    record[4 + 2] = 1;                  // length 0x100
    // Byte 9 of the field at offset 8 set to 2 gives 0x00020000.
    record[8 + 1] = 2;                  // nextOffset 0x20000
    record[12] = 0x80;                  // crc 0x80000000
    // The name fills its 16 bytes with no terminator, so reading it must stop at the field's end.
    std::memset(record + 16, 'N', 16);  // a name with no NUL
    std::memcpy(record + 32, "R7406F-1.0", 10);
    auto rows = ParseBlockRecords(body.data(), static_cast<int>(body.size()));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 7u);
    EXPECT_EQ(rows[0].length, 0x100u);
    EXPECT_EQ(rows[0].nextOffset, 0x20000u);
    EXPECT_EQ(rows[0].crc, 0x80000000u);
    EXPECT_EQ(std::string(rows[0].name, strnlen(rows[0].name, 16)), std::string(16, 'N'));
    EXPECT_TRUE(MainChipIsR7406F(rows[0].version));
}

TEST(Versions, EqualTextsAndTheMainChipPrefix) {
    char full[16];
    // All 16 bytes are used, so the comparison must stop at the field width rather than at a NUL.
    std::memset(full, 'V', 16);  // 16 characters, no NUL
    char same[16];
    std::memcpy(same, full, 16);
    EXPECT_EQ(VersionsEqual(full, same), 1);
    // Fifteen V's then a NUL differ from the full text only in the last byte.
    char shorter[16] = "VVVVVVVVVVVVVVV";
    EXPECT_EQ(VersionsEqual(full, shorter), 0);
    char a[16] = "R7406F_A";
    char b[16] = "R7406F_a";
    EXPECT_EQ(VersionsEqual(a, b), 0) << "case matters";
    EXPECT_TRUE(MainChipIsR7406F(a));
    // The prefix needs all six characters: "R7406" is too short and "R7406G1" differs in the
    // sixth.
    char five[16] = "R7406";
    EXPECT_FALSE(MainChipIsR7406F(five));
    char other[16] = "R7406G1";
    EXPECT_FALSE(MainChipIsR7406F(other));
}

TEST_F(ReceiverInfoTest, GoodReplyFillsTheBlockList) {
    Setup("v1", "v1");
    ASSERT_TRUE(RequestReceiverInfo(run));
    EXPECT_EQ(run.flashSize, 0x200000u);
    EXPECT_EQ(run.slaveDamaged, 0);
    auto flash = sim->Flash();
    ASSERT_EQ(run.receiverBlocks.size(), 3u);
    EXPECT_EQ(run.receiverBlocks[0].id, kBootId);
    EXPECT_EQ(run.receiverBlocks[1].id, kIdA);
    // The expected length adds 112 to the 500-byte payload, and nextOffset adds a further 16,
    // giving 628 for A.
    EXPECT_EQ(run.receiverBlocks[1].length, 112u + 500);
    EXPECT_EQ(run.receiverBlocks[1].nextOffset, 16u + 112 + 500);
    EXPECT_STREQ(run.receiverBlocks[2].name, "B");
    // A good reply leaves no message at all.
    EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(ReceiverInfoTest, RepliesThatAreRefused) {
    using Fault = DownloadFaults::InfoReply;
    // The "wrong checksum" case uses flash type 0 yet expects the transfer error, so the checksum
    // is judged before the type.
    struct Case {
        const char* what;
        Fault fault;
        int flashType;
        const char* message;
    } cases[] = {
        {"checksum little-endian", Fault::LittleEndianChecksum, 5,
         "STB information transfer error"},
        {"wrong checksum before unknown type", Fault::WrongChecksum, 0,
         "STB information transfer error"},
        {"longer than 6400", Fault::TooLong, 5, "STB information transfer error"},
        {"no whole record", Fault::TooShort, 5, "STB information transfer error"},
        {"flash type 17", Fault::Good, 17, "STB flash type unknown"},
        {"flash type 0", Fault::Good, 0, "STB flash type unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimOptions options;
        options.flash = FlashOf(Blocks("v1"));
        options.flashType = static_cast<uint8_t>(c.flashType);
        options.download.infoReply = c.fault;
        FreshRun fresh(options);
        ASSERT_TRUE(fresh.Connect());
        // HoldImage skips the image checks, so only the reply decides the outcome.
        HoldImage(fresh.run, files.Write("image.bin", Blocks("v1")));
        EXPECT_FALSE(RequestReceiverInfo(fresh.run));
        auto messages = fresh.shown.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.message);
        EXPECT_EQ(messages[0].caption, "Error");
        EXPECT_EQ(messages[0].level, NoticeLevel::Plain);
    }
}

// Type 28 is the last known type; this checks it through a whole request, not only the table.
TEST_F(ReceiverInfoTest, FlashType28IsTwoMegabytes) {
    SimOptions options;
    options.flashType = 28;
    Setup("v1", "v1", options);
    EXPECT_TRUE(RequestReceiverInfo(run));
    EXPECT_EQ(run.flashSize, 0x200000u);
}

TEST_F(ReceiverInfoTest, VersionRulesByChoice) {
    struct Case {
        const char* receiver;
        const char* image;
        int wholeImage;
        int keyOnly;
        const char* message;  // empty: accepted
    } cases[] = {
        {"v1", "v1", 0, 0, ""},
        {"R7406F_1", "R7406F_2", 1, 0, ""},
        {"R7406F_1", "R7406F_2", 0, 0, "STB version is not compatible"},
        {"R7406F_1", "X1", 1, 0, "main chip is not compatible"},
        {"X1", "R7406F_1", 1, 0, "main chip is not compatible"},
        {"X1", "X2", 1, 0, ""},
        {"R7406", "R7406F", 1, 0, "main chip is not compatible"},
        {"anything", "else", 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.receiver) + " / " + c.image);
        SimOptions options;
        options.flash = FlashOf(Blocks(c.receiver));
        FreshRun fresh(options);
        ASSERT_TRUE(fresh.Connect());
        HoldImage(fresh.run, files.Write("image.bin", Blocks(c.image)));
        fresh.run.wholeImage = c.wholeImage;
        fresh.run.source.keyOnlyImage = c.keyOnly;
        // An empty expected message marks the case as accepted.
        bool accepted = std::string(c.message).empty();
        EXPECT_EQ(static_cast<bool>(RequestReceiverInfo(fresh.run)), accepted);
        auto messages = fresh.shown.Messages();
        if (accepted) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.message);
        }
    }
}

TEST_F(ReceiverInfoTest, DamagedSlaveAllowsOnlyWholeCode) {
    struct Case {
        const char* choice;
        int selectedBlock;
        int wholeImage;
        bool accepted;
        bool plan;
    } cases[] = {{"one block", 2, 0, false, false},
                 {"allcode", 0, 0, true, true},
                 {"allcode + bootloader", 3, 1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        SimOptions options;
        options.flash = FlashOf(Blocks("v1"));
        // Slave status 3 must come back as slaveDamaged 3 whatever the choice.
        options.slaveStatus = 3;
        FreshRun bench(options);
        ASSERT_TRUE(bench.Connect());
        RunState& fresh = bench.run;
        RecordingDisplay& shown = bench.shown;
        // AcceptImageFile is used instead of HoldImage because it fills fileBlocks, which the loop
        // below selects from.
        ASSERT_EQ(AcceptImageFile(fresh, files.Write("image.bin", Blocks("v1"))), 1);
        for (int row = 0; row < fresh.fileBlockCount; ++row) {
            // selectedBlock 0 selects every row (all code); otherwise only the chosen row is
            // selected.
            fresh.fileBlocks[row].selected = c.selectedBlock == 0 || row == c.selectedBlock;
        }
        fresh.source.selectedBlock = c.selectedBlock;
        fresh.wholeImage = c.wholeImage;
        EXPECT_EQ(static_cast<bool>(CollectReceiverInfo(fresh)), c.accepted);
        EXPECT_EQ(fresh.slaveDamaged, 3);
        EXPECT_EQ(!fresh.plan.empty(), c.plan);
        // The info line is shown in every case; the done mark only when the choice is accepted.
        EXPECT_TRUE(shown.Visible(ids::kInfoLine));
        EXPECT_EQ(shown.Visible(ids::kInfoDone), c.accepted);
        if (!c.accepted) {
            auto messages = shown.Messages();
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, "Slave data has been destroyed, need upgrade all code!");
            EXPECT_EQ(messages[0].owner, MessageOwner::Application);
            EXPECT_EQ(messages[0].level, NoticeLevel::Warning);
            // The job's failure page (Back, not Next) follows from the failure.
            EXPECT_EQ(fresh.failure.kind, FailureKind::Incompatible);
        }
    }
}

}  // namespace
