/*
 * Carries out the file work on POSIX descriptors. Input files are opened read-only and checked to
 * be ordinary files, and their length is taken from the same descriptor. Reads and writes go by
 * absolute offset through pread and pwrite, looping until the whole count is done. Output files
 * are either created fresh or truncated, and SyncAndClose flushes them before closing.
 * LastFileError reads errno, so it says something only when called straight after the call that
 * failed.
 */
#include "core/platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

void CloseNativeFile(NativeFile file) {
    ::close(static_cast<int>(file));
}

FileStamp StampOf(const std::string& path) {
    struct stat info {};
    // A path that cannot be examined gets a default-constructed stamp rather than an error.
    if (stat(path.c_str(), &info) != 0) return FileStamp{};
    return FileStamp{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                     static_cast<uint64_t>(info.st_size),
                     static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

UniqueFile OpenOrdinaryFile(const std::string& path, uint64_t& length, std::string& error) {
    length = 0;
    // O_NONBLOCK: opening a pipe that nobody writes must not wait; it is refused below anyway.
    UniqueFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.Valid()) {
        error = std::strerror(errno);
        return {};
    }
    struct stat info {};
    if (::fstat(static_cast<int>(file.Get()), &info) != 0) {
        error = std::strerror(errno);
        return {};
    }
    // The non-blocking open succeeds on pipes, devices and folders alike, so the kind of file is
    // checked only here.
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not an ordinary file";
        return {};
    }
    length = static_cast<uint64_t>(info.st_size);
    return file;
}

size_t ReadFileAt(NativeFile file, uint64_t offset, uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(static_cast<int>(file), bytes + done, count - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 is end of file, so a result below `count` means the file ended or the read
        // failed.
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

CreateResult CreateOutputFile(const std::string& path, bool replace, UniqueFile& file) {
    // Without `replace`, O_EXCL makes the open fail with EEXIST on an existing file, which is
    // reported as Exists.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (replace ? O_TRUNC : O_EXCL);
    file.Reset(::open(path.c_str(), flags, 0644));
    if (file.Valid()) return CreateResult::Created;
    return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
}

bool WriteFileAt(NativeFile file, const uint8_t* bytes, size_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t n = pwrite(static_cast<int>(file), bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool SyncAndClose(UniqueFile& file) {
    const int fd = static_cast<int>(file.Get());
    // A descriptor that cannot be synced (EINVAL, EROFS) is not counted as a failure. The close
    // runs whatever fsync answered, and Release keeps the UniqueFile from closing the descriptor
    // again.
    bool good = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    return ::close(static_cast<int>(file.Release())) == 0 && good;
}

std::string LastFileError() {
    switch (errno) {
        case ENOSPC:
        case EDQUOT: return "the disk is full";
        case EACCES:
        case EPERM: return "permission denied";
        case EROFS: return "the disk is read-only";
        default: return std::strerror(errno);
    }
}

bool PathExists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

bool RemoveFile(const std::string& path) {
    // A file that is already missing counts as removed.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool PutFileInPlace(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
