#include "core/platform/SerialLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/UniqueFd.h"
#include "core/platform/posix/LineSettings.h"
#include "core/platform/posix/UucpLock.h"

namespace {

std::optional<speed_t> SpeedFor(int baudRate) {
    switch (baudRate) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        default: return std::nullopt;
    }
}

// Unix98 pseudo-terminal slaves; the receiver simulator and every test run over one.
bool IsPseudoTerminal(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    unsigned int majorNumber = major(info.st_rdev);
    return majorNumber >= 136 && majorNumber <= 143;
}

// A pty keeps no parity bit, so compare what it kept with what was asked, parity aside.
bool SameSettingsButParity(const termios& want, const termios& got) {
    return (want.c_cflag & ~PARENB) == (got.c_cflag & ~PARENB) && want.c_iflag == got.c_iflag &&
           want.c_oflag == got.c_oflag && want.c_lflag == got.c_lflag &&
           cfgetispeed(&want) == cfgetispeed(&got) && cfgetospeed(&want) == cfgetospeed(&got) &&
           want.c_cc[VMIN] == got.c_cc[VMIN] && want.c_cc[VTIME] == got.c_cc[VTIME];
}

PortOpenFailure FailureFor(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOTDIR: return PortOpenFailure::NoSuchDevice;
        case EACCES:
        case EPERM: return PortOpenFailure::PermissionDenied;
        case EBUSY:
        case EWOULDBLOCK: return PortOpenFailure::Busy;
        default: return PortOpenFailure::Settings;
    }
}

std::string ReasonFor(PortOpenFailure failure, int error) {
    switch (failure) {
        case PortOpenFailure::NoSuchDevice: return "no such device";
        case PortOpenFailure::Busy: return "busy with another program";
        case PortOpenFailure::PermissionDenied: return "permission denied";
        default: return std::strerror(error);
    }
}

PortOpenFailure Refused(int error, std::string& reason) {
    PortOpenFailure failure = FailureFor(error);
    reason = ReasonFor(failure, error);
    return failure;
}

// Bars other programs from the port while it is being opened. Undone unless the open goes
// through: a failed open must not leave the port barred to the next program.
class ExclusiveHold {
  public:
    explicit ExclusiveHold(int fd) : fd_(fd) { ioctl(fd_, TIOCEXCL); }
    ~ExclusiveHold() {
        if (fd_ >= 0) ioctl(fd_, TIOCNXCL);
    }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;
    void Keep() { fd_ = -1; }

  private:
    int fd_;
};

timespec ToTimespec(std::chrono::nanoseconds left) {
    return timespec{static_cast<time_t>(left.count() / 1000000000),
                    static_cast<long>(left.count() % 1000000000)};
}

}  // namespace

std::optional<termios> MakeLineSettings(const termios& current, int baudRate) {
    std::optional<speed_t> speed = SpeedFor(baudRate);
    if (!speed) return std::nullopt;
    termios settings = current;
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARODD | CRTSCTS | HUPCL);
    settings.c_cflag |= CS8 | PARENB | CREAD | CLOCAL;
    // No software flow control and no parity marking: the data path must stay 8-bit clean.
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, *speed);
    cfsetospeed(&settings, *speed);
    return settings;
}

std::string PermissionAdvice() {
    return "Join the dialout group to use serial ports: sudo usermod -aG dialout $USER, then log "
           "in again.";
}

struct SerialLine::Device {
    UniqueFd fd;
    UucpLock lock;
};

SerialLine::SerialLine() = default;

SerialLine::~SerialLine() {
    Close();
}

bool SerialLine::IsOpen() const {
    return device_ != nullptr;
}

PortOpenFailure SerialLine::Open(const std::string& device, int baudRate, std::string& reason) {
    Close();
    lost_ = 0;
    UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) return Refused(errno, reason);
    termios current{};
    if (tcgetattr(fd.Get(), &current) != 0) {
        reason = "not a serial device";
        return PortOpenFailure::Settings;
    }
    // TIOCEXCL does not stop root; the lock does, and it goes with the descriptor.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return Refused(errno, reason);
    // Nor does it stop root from opening a port another program holds in exclusive mode, or
    // one it has locked the way Linux serial programs do: both are honoured here.
    int heldExclusively = 0;
    if (ioctl(fd.Get(), TIOCGEXCL, &heldExclusively) == 0 && heldExclusively != 0)
        return Refused(EBUSY, reason);
    UucpLock lock;
    long holder = 0;
    char real[PATH_MAX];
    if (!lock.Take(realpath(device.c_str(), real) != nullptr ? real : device, holder)) {
        reason = "busy with another program (pid " + std::to_string(holder) + ")";
        return PortOpenFailure::Busy;
    }
    ExclusiveHold exclusive(fd.Get());

    std::optional<termios> settings = MakeLineSettings(current, baudRate);
    if (!settings) {
        reason = "the line cannot run at " + std::to_string(baudRate) + " baud";
        return PortOpenFailure::Settings;
    }
    tcsetattr(fd.Get(), TCSANOW, &*settings);
    termios applied{};
    bool accepted = tcgetattr(fd.Get(), &applied) == 0 &&
                    SameSettingsButParity(*settings, applied) &&
                    ((applied.c_cflag & PARENB) != 0 || IsPseudoTerminal(fd.Get()));
    if (!accepted) {
        reason = "the port refused 8 data bits, even parity, 1 stop bit at " +
                 std::to_string(baudRate) + " baud";
        return PortOpenFailure::Settings;
    }
    // DTR and RTS off; a pseudo-terminal has no modem lines, which is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd.Get(), TIOCMBIC, &lines);

    exclusive.Keep();
    device_ = std::make_unique<Device>(Device{std::move(fd), std::move(lock)});
    return PortOpenFailure::None;
}

namespace {

// The errors of a device that is no longer there, as opposed to a busy or refused one.
bool DeviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE || error == EBADF;
}

}  // namespace

void SerialLine::MarkLost(long error) {
    long none = 0;
    lost_.compare_exchange_strong(none, error);
}

std::string SerialLine::LostReason() const {
    const long error = lost_.load();
    if (error == 0) return {};
    if (error == kHungUp) return "the line hung up";
    return std::strerror(static_cast<int>(error));
}

void SerialLine::Close() {
    if (!device_) return;
    ioctl(device_->fd.Get(), TIOCNXCL);
    device_.reset();
}

int SerialLine::ReadWaiting(uint8_t* buffer, int maxLength) {
    if (!device_ || maxLength <= 0) return 0;
    int fd = device_->fd.Get();
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) {
        if (DeviceGone(errno)) MarkLost(errno);
        return 0;
    }
    if (waiting <= 0) return 0;
    ssize_t n = ::read(fd, buffer, static_cast<size_t>(std::min(maxLength, waiting)));
    if (n < 0 && DeviceGone(errno)) MarkLost(errno);
    return n > 0 ? static_cast<int>(n) : 0;
}

namespace {

// Waits for `events` on `fd` or for one of `wakes`.
LineWait WaitOn(int fd, short events, SerialLine::Clock::time_point deadline,
                std::initializer_list<const WakeEvent*> wakes) {
    std::vector<pollfd> fds = {{fd, events, 0}};
    for (const WakeEvent* wake : wakes)
        fds.push_back({static_cast<int>(wake->Native()), POLLIN, 0});
    for (;;) {
        auto now = SerialLine::Clock::now();
        if (now >= deadline) return LineWait::Deadline;
        timespec timeout =
            ToTimespec(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now));
        int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return LineWait::Hangup;
        }
        if (ready == 0) return LineWait::Deadline;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0) return LineWait::Woken;
        }
        // The far end is gone (a pulled USB adapter, a simulator that ended): no byte comes,
        // and a hung-up line stays "readable" for ever, so waiting on must not go round again.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return LineWait::Hangup;
        if (fds[0].revents & events) return LineWait::Ready;
        return LineWait::Hangup;
    }
}

}  // namespace

int SerialLine::Write(const uint8_t* bytes, int length, Clock::time_point deadline,
                      const WakeEvent& wake) {
    if (!device_ || length <= 0) return 0;
    int fd = device_->fd.Get();
    int written = 0;
    while (written < length) {
        ssize_t n = ::write(fd, bytes + written, static_cast<size_t>(length - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            if (DeviceGone(errno)) MarkLost(errno);
            break;
        }
        // The driver's queue is full: wait for room, within the write's time limit. What this
        // write could not hand over is dropped, so the next write starts on its own.
        LineWait wait = WaitOn(fd, POLLOUT, deadline, {&wake});
        if (wait == LineWait::Hangup) MarkLost(kHungUp);
        if (wait != LineWait::Ready) break;
    }
    return written;
}

LineWait SerialLine::WaitReadable(Clock::time_point deadline,
                                  std::initializer_list<const WakeEvent*> wakes) {
    if (!device_) return LineWait::Hangup;
    LineWait wait = WaitOn(device_->fd.Get(), POLLIN, deadline, wakes);
    if (wait == LineWait::Hangup) MarkLost(kHungUp);
    return wait;
}
