#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/platform/Files.h"

// The file a flash dump is written into. The dump goes to NAME.part beside NAME and takes the
// name NAME only once every block is in: a dump that fails, is cancelled or is cut off by a
// pulled cable removes its .part and leaves NAME as it was, so that no file under the final
// name is ever a dump with a hole in it, and no good dump is lost to a bad one.
class DumpFile {
  public:
    DumpFile() = default;
    ~DumpFile() { Discard(); }
    DumpFile(DumpFile&& other) noexcept;
    DumpFile& operator=(DumpFile&& other) noexcept;
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    // Starts a dump for `path`. Exists: something is at `path` and `replace` is false (nothing
    // was made). Failed: the .part file could not be made (LastFileError says why).
    CreateResult Create(const std::string& path, bool replace);
    bool Valid() const { return file_.Valid(); }
    const std::string& Path() const { return path_; }
    std::string PartPath() const { return path_ + ".part"; }

    // Writes the bytes at `offset` of the .part file; false with `error` saying why.
    bool WriteAt(const uint8_t* bytes, size_t length, uint64_t offset, std::string& error);
    // The dump is whole: the .part is synced, closed and renamed to the final name. False
    // (with the .part removed and `error` saying why) when a step failed.
    bool Commit(std::string& error);
    // Ends a dump that is not whole: the .part file goes; the final name is not touched.
    void Discard();

  private:
    std::string path_;
    UniqueFile file_;
};
