/*
 * Tests ValidateImage and LoadBlockTable on image files written to a scratch directory. Each file
 * is a chain of chunks, each with 16 bytes ahead of a length-counted part of at least 112 bytes,
 * linked by a nextOffset counted from the chunk's own start. ValidateImage returns the chunk
 * count, or 0 with the reason left in an ImageRefusal. LoadBlockTable then fills run.fileBlocks
 * from the bytes validation kept in run.image. A parameterized suite walks the chain's edge cases,
 * and fixture tests cover short, unopenable and oversized files, the table's rows and key-only
 * images.
 */
#include "image/ImageFile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>

#include "core/RunState.h"
#include "image/ChunkHeader.h"
#include "tests/NotOrdinaryFile.h"
#include "tests/RecordingDisplay.h"
#include "tests/image/ImageFiles.h"

namespace {

class ImageFileTest : public ::testing::Test {
  protected:
    RecordingDisplay display;
    RunState run{display};
    ImageDir dir;
    ImageRefusal refusal;

    // Rewrites image.bin and clears refusal, so a fault left by an earlier call cannot satisfy the
    // next expectation.
    int Validate(const std::vector<uint8_t>& bytes) {
        run.source.filePath = dir.Write("image.bin", bytes);
        run.source.maxImageSize = kMaxImageSize;
        refusal = {};
        return ValidateImage(run, &refusal);
    }
    int Validate(const std::vector<ImageChunk>& chunks) { return Validate(BuildImage(chunks)); }

    // Validates and loads, as accepting a file does.
    void Load(const std::vector<ImageChunk>& chunks) {
        run.fileBlockCount = Validate(chunks);
        // An ASSERT in a void helper only returns from the helper, so callers wrap Load in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_GT(run.fileBlockCount, 0) << Describe(refusal);
        ASSERT_EQ(LoadBlockTable(run), 1);
    }
};

// A boot chunk followed by chunks - 1 chunks with distinct ids, so Chain(16) fills every table row
// and Chain(17) has one too many.
std::vector<ImageChunk> Chain(int chunks) {
    std::vector<ImageChunk> image = {Chunk(kBootId, "boot")};
    for (int i = 1; i < chunks; ++i)
        image.push_back(Chunk(MakeBlockId(static_cast<uint8_t>(0x30 + i), 0), "b"));
    return image;
}

ImageChunk WithLength(ImageChunk chunk, uint32_t length) {
    chunk.length = length;
    return chunk;
}
ImageChunk WithNext(ImageChunk chunk, uint32_t nextOffset) {
    chunk.nextOffset = nextOffset;
    return chunk;
}
ImageChunk WithoutChecksum(ImageChunk chunk) {
    chunk.noChecksum = true;
    return chunk;
}
ImageChunk WithCrc(ImageChunk chunk, uint32_t crc) {
    chunk.crc = crc;
    return chunk;
}

struct WalkCase {
    const char* what;
    std::vector<ImageChunk> chunks;
    int count;
    ImageFault fault;
    int faultyChunk;
};

// Lets gtest name a failing case by its description instead of dumping the struct's bytes.
void PrintTo(const WalkCase& c, std::ostream* out) {
    *out << c.what;
}

// gtest accepts only letters, digits and underscores in parameter names, so "one chunk, any id"
// becomes "one_chunk__any_id".
std::string CaseName(const ::testing::TestParamInfo<WalkCase>& test) {
    std::string name;
    for (char c : std::string(test.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class ChainWalk : public ImageFileTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ChainWalk, CountsOrRefusesForTheRightReason) {
    const WalkCase& c = GetParam();
    EXPECT_EQ(Validate(c.chunks), c.count);
    EXPECT_EQ(refusal.fault, c.fault) << Describe(refusal);
    // The faulty chunk index means something only on refusal; accepted cases leave it as 0.
    if (c.fault != ImageFault::None) {
        EXPECT_EQ(refusal.chunk, c.faultyChunk);
    }
}

const ImageChunk kA = Chunk(kIdA, "A");
const ImageChunk kB = Chunk(kIdB, "B");
const ImageChunk kBoot = Chunk(kBootId, "boot");

// A default chunk has a 40-byte body, so its length is 112 + 40 = 152 and it spans 16 + 152 bytes
// plus padding. The walk stops without fault at a nextOffset of 0, at one past the file end, or
// when fewer than 128 bytes would remain. Without a checksum, the body is not checked against the
// file end. The refusals set the limits: nextOffset at most 0x200000 and at least 16 + length, at
// most 16 chunks, and a length of 0xFFFFFFFF whose end cannot fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Images, ChainWalk,
    ::testing::Values(
        WalkCase{"one chunk, any id", {Chunk(0x12345678, "x")}, 1, ImageFault::None, 0},
        WalkCase{"three chunks", {kBoot, kA, kB}, 3, ImageFault::None, 0},
        WalkCase{
            "an empty body", {kBoot, WithLength(Chunk(kIdA, "A", 0), 0)}, 2, ImageFault::None, 0},
        WalkCase{"bodies of exactly 1024 and 2048 bytes",
                 {Chunk(kBootId, "boot", 1024 - 112), Chunk(kIdA, "A", 2048 - 112)},
                 2,
                 ImageFault::None,
                 0},
        WalkCase{"bytes between chunks",
                 {[] {
                      ImageChunk boot = kBoot;
                      // These 300 bytes follow the boot chunk's body and are counted in its
                      // nextOffset.
                      boot.padding = 300;
                      return boot;
                  }(),
                  kA},
                 2,
                 ImageFault::None,
                 0},
        WalkCase{"no checksum, body past the end",
                 {kBoot, WithoutChecksum(WithLength(kA, 100000))},
                 2,
                 ImageFault::None,
                 0},
        WalkCase{"next chunk would start beyond the end",
                 {kBoot, WithNext(kA, 5000)},
                 2,
                 ImageFault::None,
                 0},
        WalkCase{"next chunk would leave fewer than 128 bytes",
                 {kBoot,
                  [] {
                      ImageChunk a = kA;
                      // The next chunk would start at 168, but only 127 padding bytes follow it,
                      // one short of the 128 bytes the smallest chunk needs.
                      a.nextOffset = 16 + 152;
                      a.padding = 127;
                      return a;
                  }()},
                 2,
                 ImageFault::None,
                 0},
        WalkCase{
            "nextOffset of exactly 2 MiB", {WithNext(kBoot, 0x200000)}, 1, ImageFault::None, 0},
        WalkCase{"the table's 16 rows", Chain(16), 16, ImageFault::None, 0},

        WalkCase{"nothing at all", {}, 0, ImageFault::TooShort, 0},
        WalkCase{"second id not paired", {kBoot, Chunk(0x21DF0000, "A")}, 0, ImageFault::BadId, 1},
        WalkCase{"nextOffset one above 2 MiB",
                 {WithNext(kBoot, 0x200001)},
                 0,
                 ImageFault::OffsetTooLarge,
                 0},
        WalkCase{"nextOffset below 16",
                 {WithLength(WithNext(kBoot, 15), 0)},
                 0,
                 ImageFault::ChunkDoesNotFit,
                 0},
        WalkCase{"nextOffset short of 16 + length",
                 {WithNext(kBoot, 16 + 152 - 1)},
                 0,
                 ImageFault::ChunkDoesNotFit,
                 0},
        WalkCase{"body past the end", {kBoot, WithLength(kA, 153)}, 0, ImageFault::BodyPastEnd, 1},
        WalkCase{"checksum wrong in the third chunk",
                 {kBoot, kA, WithCrc(kB, 0xDEADBEEF), kA},
                 0,
                 ImageFault::ChecksumMismatch,
                 2},
        WalkCase{"more chunks than table rows", Chain(17), 0, ImageFault::TooManyChunks, 16},
        WalkCase{"length beyond 32 bits",
                 {kBoot, WithoutChecksum(WithLength(kA, 0xFFFFFFFF))},
                 0,
                 ImageFault::OffsetOverflow,
                 1}),
    CaseName);

TEST_F(ImageFileTest, FilesShorterThanOneHeaderAreRefused) {
    std::vector<uint8_t> image = BuildImage({Chunk(kBootId, "boot", 0)});
    // An empty body gives the smallest valid chunk, 16 + 112 = 128 bytes, so one byte less holds
    // no chunk at all.
    ASSERT_EQ(image.size(), 128u);
    EXPECT_EQ(Validate(image), 1);
    image.pop_back();
    EXPECT_EQ(Validate(image), 0);
    EXPECT_EQ(refusal.fault, ImageFault::TooShort);
}

TEST_F(ImageFileTest, PathsThatAreNoOrdinaryFileAreRefusedWithoutWaiting) {
    run.source.maxImageSize = kMaxImageSize;
    const std::string fifo = NotAnOrdinaryFile(dir.Path(""));
    ASSERT_FALSE(fifo.empty());
    // A missing file, the path dir.Path gives for an empty name and a FIFO must each fail at open.
    // With the FIFO, the call has to return rather than wait for a writer.
    for (const std::string& path : {dir.Path("missing.bin"), dir.Path(""), fifo}) {
        run.source.filePath = path;
        EXPECT_EQ(ValidateImage(run, &refusal), 0) << path;
        EXPECT_EQ(refusal.fault, ImageFault::CannotOpen) << path;
        // A nonzero count makes LoadBlockTable attempt a row, and it must still fail for the same
        // path.
        run.fileBlockCount = 1;
        EXPECT_EQ(LoadBlockTable(run), 0) << path;
    }
}

// No receiver's flash holds more than 2 MiB: a larger file (here a sparse 6 GiB one whose chain
// would leave 32 bits) is refused by its length, before a byte of it is read into memory.
TEST_F(ImageFileTest, AFileLargerThanAnyFlashIsRefusedUnread) {
    const std::string path = dir.Path("huge.bin");
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, 0x180000000);  // sparse
    run.source.filePath = path;
    // INT_MAX lifts the per-source limit, so the refusal can only come from the largest flash
    // size.
    run.source.maxImageSize = INT_MAX;
    EXPECT_EQ(ValidateImage(run, &refusal), 0);
    EXPECT_EQ(refusal.fault, ImageFault::TooLarge) << Describe(refusal);
    EXPECT_EQ(Describe(refusal), "the file is larger than any receiver's flash (2048 KiB)");
    // run.image stays unset because the size check comes before any read.
    EXPECT_FALSE(run.image);

    std::filesystem::resize_file(path, kLargestFlashSize + 1);
    EXPECT_EQ(ValidateImage(run, &refusal), 0);
    EXPECT_EQ(refusal.fault, ImageFault::TooLarge) << "one byte more than the largest flash";
}

TEST_F(ImageFileTest, BlockTableRowsDescribeTheChunks) {
    std::vector<ImageChunk> image = {kBoot, Chunk(kIdA, "A", 500), kB};
    image[1].padding = 7;
    ASSERT_NO_FATAL_FAILURE(Load(image));
    ASSERT_EQ(run.fileBlockCount, 3);
    // Boot's default body gives 16 + 112 + 40 = 168, and A adds a 500-byte body and 7 padding
    // bytes: 16 + 112 + 500 + 7 = 635.
    const uint32_t bootNext = 16 + 112 + 40;
    const uint32_t aNext = 16 + 112 + 500 + 7;

    // For an ordinary image, row 0 is named "allcode" with length 0 and start 0, while its
    // nextOffset still points at the second chunk.
    const FileBlock& all = run.fileBlocks[0];
    EXPECT_EQ(all.name, "allcode");
    EXPECT_EQ(all.id, kBootId);
    EXPECT_EQ(all.nextOffset, bootNext) << "where the rest of the image begins";
    EXPECT_EQ(all.length, 0u);
    EXPECT_EQ(all.start, 0u);

    const FileBlock& a = run.fileBlocks[1];
    EXPECT_EQ(a.name, "A");
    EXPECT_EQ(a.id, kIdA);
    EXPECT_EQ(a.length, 112u + 500);
    EXPECT_EQ(a.nextOffset, aNext);
    // Starts accumulate the nextOffset values: A begins at 168 and B at 168 + 635 = 803.
    EXPECT_EQ(a.start, bootNext);

    const FileBlock& b = run.fileBlocks[2];
    EXPECT_EQ(b.name, "B");
    EXPECT_EQ(b.nextOffset, 0u);
    EXPECT_EQ(b.start, bootNext + aNext);
    EXPECT_EQ(run.source.keyOnlyImage, 0);
}

TEST_F(ImageFileTest, OnlyASingleChunkOfTheKeyFamilyMakesAKeyOnlyImage) {
    // A lone key chunk keeps its own name and length in row 0 instead of becoming "allcode".
    ASSERT_NO_FATAL_FAILURE(Load({Chunk(kKeyBlockId, "KEY", 200)}));
    EXPECT_EQ(run.source.keyOnlyImage, 1);
    EXPECT_EQ(run.fileBlocks[0].name, "KEY");
    EXPECT_EQ(run.fileBlocks[0].id, kKeyBlockId);
    EXPECT_EQ(run.fileBlocks[0].length, 112u + 200);
    EXPECT_EQ(run.fileBlocks[0].start, 0u);

    ASSERT_NO_FATAL_FAILURE(Load({Chunk(0x08F70001, "KEY2")}));
    EXPECT_EQ(run.source.keyOnlyImage, 1) << "any id with the upper half 0x08F7";

    // Reloading into the same run resets keyOnlyImage, so the flag does not carry over from the
    // previous image.
    ASSERT_NO_FATAL_FAILURE(Load({Chunk(0x05FA0000, "boot")}));
    EXPECT_EQ(run.source.keyOnlyImage, 0) << "an ordinary image follows a key-only one";
    EXPECT_EQ(run.fileBlocks[0].name, "allcode");
    EXPECT_EQ(run.fileBlocks[0].length, 0u);

    ASSERT_NO_FATAL_FAILURE(Load({kBoot, Chunk(kKeyBlockId, "KEY")}));
    EXPECT_EQ(run.source.keyOnlyImage, 0) << "a key block among others";
    EXPECT_EQ(run.fileBlocks[0].name, "allcode");
}

TEST_F(ImageFileTest, ANameWithoutNulEndsWithItsField) {
    // The name fills its 16-byte field, so without a NUL the name must stop at the field's end
    // rather than take in the version or time bytes.
    ImageChunk a = Chunk(kIdA, "NNNNNNNNNNNNNNNN");  // 16 bytes, no room for a NUL
    a.version = "VVVVVVVVVVVVVVVV";
    a.time = "TTTTTTTTTTTTTTTT";
    a.data.assign(40, 'D');
    ASSERT_NO_FATAL_FAILURE(Load({kBoot, a}));
    EXPECT_EQ(run.fileBlocks[1].name, "NNNNNNNNNNNNNNNN");
}

// The table describes the bytes that were validated, and they are held: a file rewritten after
// it was accepted changes neither.
TEST_F(ImageFileTest, TheTableAndTheImageAreTheBytesThatWereValidated) {
    ASSERT_NO_FATAL_FAILURE(Load({kBoot, kA, kB}));
    // Copies of the held image and rows are taken before image.bin is overwritten with a two-chunk
    // chain, and the reload is compared against them.
    const std::vector<uint8_t> accepted = *run.image;
    EXPECT_EQ(accepted, BuildImage({kBoot, kA, kB}));
    const auto rows = run.fileBlocks;
    dir.Write("image.bin", std::vector<ImageChunk>{kBoot, kA});
    EXPECT_EQ(LoadBlockTable(run), 1);
    EXPECT_EQ(*run.image, accepted);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run.fileBlocks[i].start, rows[i].start);
        EXPECT_EQ(run.fileBlocks[i].nextOffset, rows[i].nextOffset);
    }
}

}  // namespace
