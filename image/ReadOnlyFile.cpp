#include "image/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool ReadOnlyFile::Open(const std::string& path) {
    fd_.Reset();
    length_ = 0;
    error_.clear();
    // O_NONBLOCK: opening a pipe that nobody writes must not wait; it is refused below anyway.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) {
        error_ = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error_ = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not an ordinary file";
        return false;
    }
    fd_ = std::move(fd);
    length_ = static_cast<uint64_t>(info.st_size);
    return true;
}

size_t ReadOnlyFile::ReadAt(uint64_t offset, uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(fd_.Get(), bytes + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}
