/*
 * Reads an image file whole into memory, refusing it if the file changes during the read, then
 * walks its chain of chunks and checks each header's id, next offset, fit and checksum. Only an
 * accepted image is kept in run.image, shared so that later reads come from exactly the validated
 * bytes. LoadBlockTable walks the same held bytes again to fill the block table, so it must follow
 * ValidateImage and relies on fileBlockCount being set from that call's result. CopyFromImage
 * serves reads from the held bytes, and ImageUnchanged compares the accepted path and stamp with
 * the file as it is now.
 */
#include "image/ImageFile.h"

#include <algorithm>
#include <array>

#include "core/RunState.h"
#include "image/BlockCrc.h"
#include "image/ChunkHeader.h"
#include "image/ReadOnlyFile.h"

namespace {

// Offsets within an image are 32-bit everywhere downstream (block starts, lengths on the line).
constexpr uint64_t kLargestOffset = 0xFFFFFFFFu;

// Returns 0 so a caller can return it directly as a chunk count; the refusal is written only when
// the caller asked for one.
int Refuse(ImageRefusal* refusal, ImageFault fault, int chunk, uint64_t offset) {
    if (refusal) *refusal = ImageRefusal{fault, chunk, offset};
    return 0;
}

}  // namespace

// Faults about the whole file get a sentence of their own; chunk faults name the chunk counted
// from 1, so index 2 at offset 464 reads "chunk 3 at offset 464 has a wrong checksum".
std::string Describe(const ImageRefusal& refusal) {
    const char* what = "";
    switch (refusal.fault) {
        case ImageFault::None: return {};
        case ImageFault::CannotOpen: return "the file cannot be read";
        case ImageFault::TooShort: return "the file is shorter than one chunk header";
        case ImageFault::ShortRead: what = "cannot be read in full"; break;
        case ImageFault::BadId:
            what = "has an id whose first two bytes do not add up to 255";
            break;
        case ImageFault::OffsetTooLarge: what = "points to a next chunk too far away"; break;
        case ImageFault::ChunkDoesNotFit: what = "does not end before the next chunk starts"; break;
        case ImageFault::BodyPastEnd: what = "runs past the end of the file"; break;
        case ImageFault::ChecksumMismatch: what = "has a wrong checksum"; break;
        case ImageFault::TooManyChunks:
            return "the image has more than " + std::to_string(kFileBlockRows) + " chunks";
        case ImageFault::OffsetOverflow: what = "lies beyond 4 GiB"; break;
        case ImageFault::TooLarge:
            return "the file is larger than any receiver's flash (" +
                   std::to_string(kLargestFlashSize / 1024) + " KiB)";
        case ImageFault::Changed: return "the file changed while it was read";
    }
    return "chunk " + std::to_string(refusal.chunk + 1) + " at offset " +
           std::to_string(refusal.offset) + " " + what;
}

namespace {

// The image as one read of the file: a file rewritten (cp onto it) or replaced (mv over it)
// while it is read shows in its stamp, and is refused rather than taken half old, half new.
ImageFault ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    // The stamp is taken before opening, so a replacement between this point and the end of the
    // read shows in the comparison below.
    const FileStamp before = StampOf(path);
    ReadOnlyFile file;
    if (!file.Open(path)) return ImageFault::CannotOpen;
    // The length is checked before allocating, so no more than kLargestFlashSize bytes are ever
    // reserved for a file.
    if (file.Length() > kLargestFlashSize) return ImageFault::TooLarge;
    bytes.assign(static_cast<size_t>(file.Length()), 0);
    // Fewer bytes than the opened length means the file shrank during the read.
    if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) return ImageFault::Changed;
    uint8_t more = 0;
    // A byte beyond the opened length means the file grew during the read.
    if (file.ReadAt(bytes.size(), &more, 1) != 0) return ImageFault::Changed;
    // The stamp's size must also equal the bytes read, which catches a file changed between taking
    // the stamp and opening it.
    if (StampOf(path) != before || before.size != bytes.size()) return ImageFault::Changed;
    return ImageFault::None;
}

// A read of the held image at `offset`, as a file read would answer it: fewer bytes at its end.
size_t ReadHeld(const std::vector<uint8_t>& image, uint64_t offset, uint8_t* out, size_t count) {
    // Example: with a 100-byte image, offset 90 and count 16 give 10 bytes, and offset 100 gives
    // none.
    if (offset >= image.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, image.size() - offset));
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), n, out);
    return n;
}

}  // namespace

bool CopyFromImage(const RunState& run, uint64_t offset, uint64_t count, uint8_t* out) {
    // Checks offset against the size before subtracting, so size minus offset cannot wrap; with a
    // 100-byte image, offset 90 allows a count of up to 10.
    if (!run.image || offset > run.image->size() || count > run.image->size() - offset)
        return false;
    return ReadHeld(*run.image, offset, out, static_cast<size_t>(count)) == count;
}

namespace {

// Walks the chunk chain of `image`; the number of chunks, or 0 when it is refused.
int WalkChain(const std::vector<uint8_t>& image, int maxImageSize, ImageRefusal* refusal) {
    // All offsets in 64 bits: a chain that leaves 32 bits is refused, never followed around.
    const uint64_t fileLength = image.size();
    // A negative maxImageSize becomes 0, and then any nonzero nextOffset is refused, which leaves
    // only single-chunk images.
    const uint32_t maxOffset = static_cast<uint32_t>(std::max(maxImageSize, 0));
    // One buffer serves both the header words and the checksum pieces, so kImagePieceSize must be
    // at least kChunkWordsSize.
    std::array<uint8_t, kImagePieceSize> buffer{};
    uint64_t pos = 0;
    int count = 0;
    // A nextOffset that lands less than a whole header before the end of the file, or beyond it,
    // ends the chain there and keeps the chunks counted so far.
    for (;;) {
        // The chain ends where no whole header is left.
        if (pos + kChunkHeaderSize > fileLength)
            return count > 0 ? count : Refuse(refusal, ImageFault::TooShort, 0, 0);
        // Every chunk needs a row of the block table; leaving one out would drop it from
        // "allcode" without a word.
        if (count == kFileBlockRows) return Refuse(refusal, ImageFault::TooManyChunks, count, pos);

        // Only the four words are needed here; the header's text fields are not checked.
        if (ReadHeld(image, pos, buffer.data(), kChunkWordsSize) != kChunkWordsSize)
            return Refuse(refusal, ImageFault::ShortRead, count, pos);
        const ChunkWords words = DecodeChunkWords(buffer.data());

        // The first chunk's id is not checked.
        if (count != 0 && !IdIsWellFormed(words.id))
            return Refuse(refusal, ImageFault::BadId, count, pos);
        if (words.nextOffset > maxOffset)
            return Refuse(refusal, ImageFault::OffsetTooLarge, count, pos);
        // The chunk's words and body must fit within nextOffset: nextOffset 232 allows a length of
        // up to 216. Testing nextOffset < kChunkWordsSize first keeps the subtraction from
        // wrapping, and a last chunk (nextOffset 0) skips the test.
        if (words.nextOffset != 0 && (words.nextOffset < kChunkWordsSize ||
                                      words.length > words.nextOffset - kChunkWordsSize))
            return Refuse(refusal, ImageFault::ChunkDoesNotFit, count, pos);
        const uint64_t bodyStart = pos + kChunkWordsSize;
        const uint64_t chunkEnd = bodyStart + words.length;
        // pos and length are both at most 32 bits, so their sum in 64 bits cannot overflow before
        // this test.
        if (chunkEnd > kLargestOffset)
            return Refuse(refusal, ImageFault::OffsetOverflow, count, pos);

        // A chunk marked as having no checksum is neither read nor required to lie inside the
        // file.
        if (words.crc != kNoChecksum) {
            if (chunkEnd > fileLength) return Refuse(refusal, ImageFault::BodyPastEnd, count, pos);
            uint32_t running = kCrcStart;
            // Example: a 2500-byte body is checksummed in pieces of 1024, 1024 and 452 bytes, each
            // continuing from the running value.
            for (uint64_t at = bodyStart; at < chunkEnd;) {
                const size_t piece =
                    static_cast<size_t>(std::min<uint64_t>(chunkEnd - at, kImagePieceSize));
                if (ReadHeld(image, at, buffer.data(), piece) != piece)
                    return Refuse(refusal, ImageFault::ShortRead, count, pos);
                running = BlockCrc(running, buffer.data(), static_cast<int32_t>(piece));
                at += piece;
            }
            if (running != words.crc)
                return Refuse(refusal, ImageFault::ChecksumMismatch, count, pos);
        }

        ++count;
        if (words.nextOffset == 0) return count;
        pos += words.nextOffset;
        // count has already been incremented, so the refusal names the chunk that would start at
        // pos.
        if (pos > kLargestOffset) return Refuse(refusal, ImageFault::OffsetOverflow, count, pos);
    }
}

}  // namespace

int ValidateImage(RunState& run, ImageRefusal* refusal) {
    // Dropped first, so a refused file leaves the run with no image, whatever was accepted before.
    run.image.reset();
    auto image = std::make_shared<std::vector<uint8_t>>();
    // Faults found while reading refer to the whole file and are reported as chunk 0 at offset 0.
    if (ImageFault fault = ReadWhole(run.source.filePath, *image); fault != ImageFault::None)
        return Refuse(refusal, fault, 0, 0);
    const int count = WalkChain(*image, run.source.maxImageSize, refusal);
    // The bytes are handed over only on success; a refused walk has already filled the refusal.
    if (count > 0) run.image = std::move(image);
    return count;
}

int LoadBlockTable(RunState& run) {
    if (!run.image) return 0;
    const std::vector<uint8_t>& image = *run.image;
    // Clamped so that a count outside 0 to kFileBlockRows cannot index past fileBlocks.
    const int count = std::clamp(run.fileBlockCount, 0, kFileBlockRows);
    std::array<uint8_t, kChunkHeaderSize> header{};
    uint32_t firstLength = 0;
    std::string firstName;
    uint64_t pos = 0;
    int filled = 0;
    while (filled < count) {
        // Reads the whole header because the name field is needed; a short read leaves the rows
        // filled so far in place.
        if (ReadHeld(image, pos, header.data(), header.size()) != header.size()) return 0;
        const ChunkWords words = DecodeChunkWords(header.data());
        FileBlock& row = run.fileBlocks[filled];
        row.id = words.id;
        row.nextOffset = words.nextOffset;
        // The first chunk's length and name are kept aside for the key-only case; by default row 0
        // is "allcode", starting at 0 with length 0.
        if (filled == 0) {
            firstLength = words.length;
            firstName = TextField(header.data() + kChunkNameOffset);
            row.length = 0;
            row.name = "allcode";
            row.start = 0;
        } else {
            row.length = words.length;
            row.name = TextField(header.data() + kChunkNameOffset);
            // The cast keeps every bit: pos never exceeds kLargestOffset here.
            row.start = static_cast<uint32_t>(pos);  // the previous start plus its nextOffset
        }
        ++filled;
        if (words.nextOffset == 0) break;
        pos += words.nextOffset;
        if (pos > kLargestOffset) return 0;
    }
    // A chain that ends before count rows is not the chain ValidateImage accepted.
    if (filled != count) return 0;

    FileBlock& first = run.fileBlocks[0];
    // A single chunk from the key family becomes row 0 itself, with its real length and name in
    // place of "allcode".
    if (count == 1 && IdFamily(first.id) == kKeyIdFamily) {
        first.length = firstLength;
        first.name = firstName;
        first.start = 0;
        run.source.keyOnlyImage = 1;
    } else {
        run.source.keyOnlyImage = 0;
    }
    return 1;
}

bool ImageUnchanged(const RunState& run) {
    const SourceChoice& source = run.source;
    // False when no image was accepted; the path has to match as the same string, and the stamp
    // shows any rewrite or replacement since then.
    return !source.acceptedPath.empty() && source.filePath == source.acceptedPath &&
           StampOf(source.filePath) == source.acceptedStamp;
}
