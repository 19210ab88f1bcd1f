#pragma once

#include <cstdint>
#include <string>

#include "core/RunState.h"

struct RunState;

// Largest distance between two chunks that an image may have (2 MiB).
inline constexpr int kMaxImageSize = 0x200000;
// The largest flash any receiver reports (2 MiB): no image larger than this can be loaded
// into any of them, so none larger is read.
inline constexpr uint64_t kLargestFlashSize = 0x200000;
// Chunk bodies are read and checked in pieces of this size.
inline constexpr int kImagePieceSize = 1024;

// Why an image was refused.
enum class ImageFault {
    None,
    CannotOpen,        // the file does not open, or is no ordinary file
    TooShort,          // shorter than one chunk header
    ShortRead,         // a header or a body came back short
    BadId,             // from the second chunk on, byte 0 and byte 1 of the id do not add to 255
    OffsetTooLarge,    // nextOffset above maxImageSize
    ChunkDoesNotFit,   // the chunk does not end before the next one starts
    BodyPastEnd,       // the checksummed bytes run past the end of the file
    ChecksumMismatch,  // the stored checksum does not match the bytes
    TooManyChunks,     // more chunks than the block table has rows
    OffsetOverflow,    // a chunk's start or end lies beyond 32 bits
    TooLarge,          // larger than the largest flash of any receiver
    Changed,           // the file was rewritten or replaced while it was read
};

struct ImageRefusal {
    ImageFault fault = ImageFault::None;
    int chunk = 0;        // index of the chunk that was refused
    uint64_t offset = 0;  // its file offset
};

// One line for the details beside "File format illegal, please check it!".
std::string Describe(const ImageRefusal& refusal);

// Reads page 1's filePath whole into the run's image (none larger than any receiver's flash;
// a file that changes while it is read is refused), walks its chunk chain and checks every
// chunk against maxImageSize and its checksum. Returns the number of chunks, or 0 when the
// file is refused (then `refusal`, if given, says why, and the run holds no image).
int ValidateImage(RunState& run, ImageRefusal* refusal = nullptr);

// Reads the headers of the fileBlockCount chunks that ValidateImage accepted from the image it
// read into fileBlocks, and decides keyOnlyImage. Row 0 is "allcode", the image without its
// boot chunk, except in a key-only image, where it is the key chunk itself. Returns 1 when
// every row was read; 0 when the run holds no image or not the chain that was validated (the
// rows read so far stay, and keyOnlyImage is left as it was).
int LoadBlockTable(RunState& run);

// Copies `count` bytes at `offset` of the run's image; false (and nothing copied) when the
// image does not hold them.
bool CopyFromImage(const RunState& run, uint64_t offset, uint64_t count, uint8_t* out);

// True when page 1's path still names the very file that was accepted, unchanged: every run
// reads the image again by its path and must send only what was validated.
bool ImageUnchanged(const RunState& run);
