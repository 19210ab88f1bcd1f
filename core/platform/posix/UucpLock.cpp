#include "core/platform/posix/UucpLock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/UniqueFd.h"

namespace {

constexpr const char* kLockFolder = "/run/lock";

// "/dev/ttyUSB0" -> "LCK..ttyUSB0"; a device in a sub-folder ("/dev/pts/3") -> "LCK..pts_3".
std::string LockName(const std::string& device) {
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return "LCK.." + name;
}

// The pid a lock file holds, as ten ASCII digits or as a binary int; 0 when unreadable.
long HolderOf(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd.Get(), text, sizeof text - 1);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int binary = 0;
        std::copy_n(text, sizeof binary, reinterpret_cast<char*>(&binary));
        return binary;
    }
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

bool Alive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

UucpLock::UucpLock(UucpLock&& other) noexcept : path_(std::exchange(other.path_, {})) {}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
    if (this != &other) {
        Release();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

bool UucpLock::Take(const std::string& device, long& holder) {
    Release();
    holder = 0;
    const std::string path = std::string(kLockFolder) + "/" + LockName(device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (fd.Valid()) {
            char text[16];
            const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
            if (::write(fd.Get(), text, static_cast<size_t>(n)) != n) {
                ::unlink(path.c_str());
                return true;  // a lock that cannot be written is no lock: go on without
            }
            path_ = path;
            return true;
        }
        if (errno != EEXIST) return true;  // no lock folder, or no right to it
        const long pid = HolderOf(path);
        // Our own pid: a port of this program, which its own lock keeps from being opened twice.
        if (pid != getpid() && Alive(pid)) {
            holder = pid;
            return false;
        }
        ::unlink(path.c_str());  // left by a program that is gone
    }
    return true;
}

void UucpLock::Release() {
    if (path_.empty()) return;
    if (HolderOf(path_) == getpid()) ::unlink(path_.c_str());
    path_.clear();
}
