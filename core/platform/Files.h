#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// A file as this system names it: a descriptor or a handle; -1 for none on both.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

void CloseNativeFile(NativeFile file);

// Owns one open file and closes it when it goes.
class UniqueFile {
  public:
    UniqueFile() = default;
    explicit UniqueFile(NativeFile file) : file_(file) {}
    ~UniqueFile() { Reset(); }
    UniqueFile(UniqueFile&& other) noexcept : file_(std::exchange(other.file_, kNoFile)) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.file_, kNoFile));
        return *this;
    }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;

    NativeFile Get() const { return file_; }
    bool Valid() const { return file_ != kNoFile; }
    NativeFile Release() { return std::exchange(file_, kNoFile); }
    void Reset(NativeFile file = kNoFile) {
        if (file_ != kNoFile) CloseNativeFile(file_);
        file_ = file;
    }

  private:
    NativeFile file_ = kNoFile;
};

// Which file a path named when an image was accepted: a file replaced or rewritten since then
// has another stamp.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The file's stamp now; an empty stamp when it cannot be looked at.
FileStamp StampOf(const std::string& path);

// Opens an ordinary file for reading. Anything else (a folder, a pipe, a device) is refused at
// once, so that a path naming a pipe never hangs the caller. On failure `error` says why.
UniqueFile OpenOrdinaryFile(const std::string& path, uint64_t& length, std::string& error);
// Reads up to `count` bytes at `offset`; fewer only at the end of the file or on a read error.
size_t ReadFileAt(NativeFile file, uint64_t offset, uint8_t* bytes, size_t count);

// A dump file being made. `Exists`: the file is there and `replace` was false.
enum class CreateResult { Created, Exists, Failed };
CreateResult CreateOutputFile(const std::string& path, bool replace, UniqueFile& file);
// Writes all `length` bytes at `offset`; false when the file would not take them.
bool WriteFileAt(NativeFile file, const uint8_t* bytes, size_t length, uint64_t offset);
// Makes sure what was written is on the disk, then closes the file; false when either failed.
bool SyncAndClose(UniqueFile& file);

// Why the last file operation of this thread failed, in the operator's words ("the disk is
// full", "permission denied", "the disk is read-only", or the system's own).
std::string LastFileError();
// True when something (a file, a folder, a link) is at `path`.
bool PathExists(const std::string& path);
// Removes the file at `path`; true when it is gone (or was never there).
bool RemoveFile(const std::string& path);
// Puts the file `from` in the place of `to` in one step, replacing what `to` held; false (and
// `to` untouched) when it could not.
bool PutFileInPlace(const std::string& from, const std::string& to);
