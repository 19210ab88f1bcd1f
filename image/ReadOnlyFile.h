#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/platform/Files.h"

// An ordinary file opened read-only for the length of one operation; closed when it goes.
// Anything but an ordinary file (a directory, a pipe, a device) is refused at once, so a path
// that names a pipe never hangs the caller.
class ReadOnlyFile {
  public:
    // false when the file cannot be opened or is not an ordinary file; Error() says why.
    bool Open(const std::string& path);
    bool IsOpen() const { return file_.Valid(); }
    uint64_t Length() const { return length_; }
    // Reads up to `count` bytes at `offset`; fewer only at the end of the file or on a read
    // error.
    size_t ReadAt(uint64_t offset, uint8_t* bytes, size_t count);
    // The system's words for the last failed Open.
    const std::string& Error() const { return error_; }

  private:
    UniqueFile file_;
    uint64_t length_ = 0;
    std::string error_;
};
