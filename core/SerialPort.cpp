#include "core/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::chrono::milliseconds kWriteTimePerByte{50};
constexpr std::chrono::milliseconds kWriteTimeLimit{5000};
constexpr int kDrainChunk = 50;
// A long payload is read in gulps of at most this much line time.
constexpr std::chrono::milliseconds kLingerLimit{5};
constexpr int kLingerSlack = 32;
// A byte on the line: start bit, 8 data bits, parity and stop bit.
constexpr int kBitsPerByte = 11;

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

std::string PortOpenError::Describe() const {
    std::string text = port.empty() ? std::string("no port") : port;
    if (!device.empty() && device != port) text += " (" + device + ")";
    text += ": " + reason;
    if (failure == PortOpenFailure::PermissionDenied) {
        text +=
            "\nJoin the dialout group to use serial ports: sudo usermod -aG dialout $USER, then "
            "log in again.";
    }
    return text;
}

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

// Marks one port operation in progress, so that Close waits for it before it closes the
// descriptor. Entering fails on a closed port.
class CSerialPort::Operation {
  public:
    explicit Operation(CSerialPort& port) : port_(port) {
        std::lock_guard lock(port_.mutex_);
        entered_ = port_.isOpen_.load() && !port_.seized_;
        if (entered_) ++port_.activeOperations_;
    }
    ~Operation() {
        if (!entered_) return;
        std::lock_guard lock(port_.mutex_);
        if (--port_.activeOperations_ == 0) port_.idle_.notify_all();
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    explicit operator bool() const { return entered_; }

  private:
    CSerialPort& port_;
    bool entered_ = false;
};

CSerialPort::CSerialPort(std::chrono::nanoseconds nominalPoll)
    : nominalPoll_(nominalPoll),
      dirs_(PortDirectories::FromEnvironment()),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      seizeWake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CSerialPort::~CSerialPort() {
    Close();
}

int CSerialPort::Fail(PortOpenFailure failure, std::string port, std::string device,
                      std::string reason) {
    openError_ = PortOpenError{failure, std::move(port), std::move(device), std::move(reason)};
    return 0;
}

int CSerialPort::Open(int portNumber, int baudRate) {
    if (isOpen_) return 1;
    std::string port = FormatPortName(portNumber);
    if (portNumber < 1) {
        return Fail(PortOpenFailure::NoPortSelected, "", "", "no port is selected");
    }
    std::string device = ResolvePortNumber(portNumber, dirs_);
    if (device.empty()) {
        return Fail(PortOpenFailure::NoSuchDevice, port, "",
                    "no such device (no serial device of this machine is numbered so)");
    }
    return OpenDevice(port, device, baudRate);
}

int CSerialPort::Open(const std::string& name, int baudRate) {
    if (isOpen_) return 1;
    std::string device = ResolvePortName(name, dirs_);
    if (device.empty()) {
        return Fail(PortOpenFailure::NoSuchDevice, name, "", "no such device");
    }
    return OpenDevice(name, device, baudRate);
}

int CSerialPort::OpenDevice(const std::string& port, const std::string& device, int baudRate) {
    if (!wake_.Valid() || !seizeWake_.Valid())
        return Fail(PortOpenFailure::Settings, port, device, std::strerror(EMFILE));
    UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        int error = errno;
        PortOpenFailure failure = FailureFor(error);
        return Fail(failure, port, device, ReasonFor(failure, error));
    }
    termios current{};
    if (tcgetattr(fd.Get(), &current) != 0) {
        return Fail(PortOpenFailure::Settings, port, device, "not a serial device");
    }
    // TIOCEXCL does not stop root; the lock does, and it goes with the descriptor.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        PortOpenFailure failure = FailureFor(error);
        return Fail(failure, port, device, ReasonFor(failure, error));
    }
    ExclusiveHold exclusive(fd.Get());

    std::optional<termios> settings = MakeLineSettings(current, baudRate);
    byteTime_ = std::chrono::nanoseconds(1000000000LL * kBitsPerByte / std::max(baudRate, 1));
    if (!settings) {
        return Fail(PortOpenFailure::Settings, port, device,
                    "the line cannot run at " + std::to_string(baudRate) + " baud");
    }
    tcsetattr(fd.Get(), TCSANOW, &*settings);
    termios applied{};
    bool accepted = tcgetattr(fd.Get(), &applied) == 0 &&
                    SameSettingsButParity(*settings, applied) &&
                    ((applied.c_cflag & PARENB) != 0 || IsPseudoTerminal(fd.Get()));
    if (!accepted) {
        return Fail(PortOpenFailure::Settings, port, device,
                    "the port refused 8 data bits, even parity, 1 stop bit at " +
                        std::to_string(baudRate) + " baud");
    }
    // DTR and RTS off; a pseudo-terminal has no modem lines, which is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd.Get(), TIOCMBIC, &lines);

    // Forget a wake-up left from the last close.
    eventfd_t stale = 0;
    eventfd_read(wake_.Get(), &stale);
    eventfd_read(seizeWake_.Get(), &stale);

    exclusive.Keep();
    std::lock_guard lock(mutex_);
    fd_ = std::move(fd);
    device_ = device;
    openError_ = PortOpenError{};
    seized_ = false;
    isOpen_ = true;
    return 1;
}

int CSerialPort::Close() {
    std::unique_lock lock(mutex_);
    // The job's own way out may come while the cancel's last words are being written.
    idle_.wait(lock, [this] { return !seizing_; });
    if (!isOpen_) return 1;
    isOpen_ = false;
    eventfd_write(wake_.Get(), 1);
    idle_.wait(lock, [this] { return activeOperations_ == 0; });
    ioctl(fd_.Get(), TIOCNXCL);
    fd_.Reset();
    device_.clear();
    return 1;
}

CSerialPort::Wait CSerialPort::WaitFor(short events,
                                       std::chrono::steady_clock::time_point deadline) {
    // A write is never cut short by a seize: half a frame must not reach the receiver.
    const bool seizeWakes = events == POLLIN;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Wait::Deadline;
        timespec timeout =
            ToTimespec(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now));
        pollfd fds[3] = {
            {fd_.Get(), events, 0}, {wake_.Get(), POLLIN, 0}, {seizeWake_.Get(), POLLIN, 0}};
        int ready = ppoll(fds, seizeWakes ? 3 : 2, &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wait::Hangup;
        }
        if (ready == 0) return Wait::Deadline;
        if (fds[1].revents != 0 || (seizeWakes && fds[2].revents != 0)) return Wait::Woken;
        // The far end is gone (a pulled USB adapter, a simulator that ended): no byte comes,
        // and a hung-up line stays "readable" for ever, so waiting on must not go round again.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Wait::Hangup;
        if (fds[0].revents & events) return Wait::Ready;
        return Wait::Hangup;
    }
}

int CSerialPort::Seize(const void* lastWords, int length) {
    std::unique_lock lock(mutex_);
    if (!isOpen_) return 0;
    seized_ = true;
    seizing_ = true;
    eventfd_write(seizeWake_.Get(), 1);
    idle_.wait(lock, [this] { return activeOperations_ == 0; });
    DrainOpen();
    int written = WriteOpen(static_cast<const unsigned char*>(lastWords), length);
    seizing_ = false;
    lock.unlock();
    idle_.notify_all();
    return written;
}

int CSerialPort::Write(const void* bytes, int length) {
    Operation operation(*this);
    if (!operation) return 0;
    return WriteOpen(static_cast<const unsigned char*>(bytes), length);
}

int CSerialPort::WriteOpen(const unsigned char* bytes, int length) {
    if (length <= 0) return 0;
    auto limit = std::min<std::chrono::milliseconds>(kWriteTimePerByte * length, kWriteTimeLimit);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int written = 0;
    while (written < length) {
        ssize_t n = ::write(fd_.Get(), bytes + written, static_cast<size_t>(length - written));
        if (n > 0) {
            bytesSent_ += static_cast<uint64_t>(n);
            if (trace_ != nullptr) trace_->Sent(bytes + written, static_cast<size_t>(n));
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return 0;
        // The driver's queue is full: wait for room, within the write's time limit. What this
        // write could not hand over is dropped, so the next write starts on its own.
        if (WaitFor(POLLOUT, deadline) != Wait::Ready) return 0;
    }
    return written;
}

int CSerialPort::Read(void* buffer, int maxLength) {
    Operation operation(*this);
    if (!operation) return 0;
    return ReadOpen(static_cast<unsigned char*>(buffer), maxLength);
}

int CSerialPort::ReadOpen(unsigned char* buffer, int maxLength) {
    if (maxLength <= 0) return 0;
    int waiting = 0;
    if (ioctl(fd_.Get(), FIONREAD, &waiting) != 0 || waiting <= 0) return 0;
    ssize_t n = ::read(fd_.Get(), buffer, static_cast<size_t>(std::min(maxLength, waiting)));
    if (n <= 0) return 0;
    bytesReceived_ += static_cast<uint64_t>(n);
    if (trace_ != nullptr) trace_->Received(buffer, static_cast<size_t>(n));
    return static_cast<int>(n);
}

int CSerialPort::ReadCounted(void* buffer, int length, int polls) {
    if (length <= 0) return 1;
    Operation operation(*this);
    if (!operation) return 0;
    return ReadCountedOpen(static_cast<unsigned char*>(buffer), length, polls);
}

int CSerialPort::ReadCountedOpen(unsigned char* buffer, int length, int polls) {
    if (length <= 0) return 1;
    if (polls <= 0) return 0;
    auto deadline = std::chrono::steady_clock::now() + nominalPoll_ * polls;
    int total = 0;
    for (;;) {
        total += ReadOpen(buffer + total, length - total);
        if (total == length) return 1;
        Wait wait = WaitFor(POLLIN, deadline);
        if (wait == Wait::Woken) return 0;
        if (wait != Wait::Ready) {
            // Take what came in at the last moment, then give up.
            total += ReadOpen(buffer + total, length - total);
            return total == length ? 1 : 0;
        }
    }
}

int CSerialPort::ReadEachWithin(void* buffer, int length, int polls) {
    Operation operation(*this);
    if (!operation || polls <= 0) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int total = 0;
    auto deadline = std::chrono::steady_clock::now() + nominalPoll_ * polls;
    while (total < length) {
        int got = ReadOpen(bytes + total, length - total);
        if (got > 0) {
            total += got;
            deadline = std::chrono::steady_clock::now() + nominalPoll_ * polls;
            // The rest cannot come faster than the line carries it: let it gather rather
            // than wake for every byte.
            if (total < length && !Linger(length - total)) break;
            continue;
        }
        Wait wait = WaitFor(POLLIN, deadline);
        if (wait == Wait::Woken) break;
        if (wait != Wait::Ready) {
            total += ReadOpen(bytes + total, length - total);
            break;
        }
    }
    return total;
}

bool CSerialPort::Linger(int bytesToCome) {
    // The last few bytes are taken as they come, so that the end of a payload is not late.
    if (bytesToCome <= kLingerSlack) return true;
    auto lineTime = byteTime_ * (bytesToCome - kLingerSlack);
    auto pause = std::min<std::chrono::nanoseconds>(lineTime, kLingerLimit);
    auto deadline = std::chrono::steady_clock::now() + pause;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        timespec timeout = ToTimespec(left);
        pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {seizeWake_.Get(), POLLIN, 0}};
        int ready = ppoll(fds, 2, &timeout, nullptr);
        if (ready == 0) return true;
        // A signal is no wake-up: only Close and Seize end the wait early.
        if (ready < 0 && errno == EINTR) continue;
        return false;
    }
}

int CSerialPort::SendEchoed(const void* bytes, int length, int polls) {
    Operation operation(*this);
    if (!operation) return 0;
    const auto* text = static_cast<const unsigned char*>(bytes);
    for (int i = 0; i < length; ++i) {
        if (WriteOpen(text + i, 1) != 1) return 0;
        unsigned char echo = 0;
        if (ReadCountedOpen(&echo, 1, polls) != 1) return 0;
        if (echo != text[i]) return 0;
    }
    return 1;
}

void CSerialPort::Drain() {
    Operation operation(*this);
    if (!operation) return;
    DrainOpen();
}

void CSerialPort::DrainOpen() {
    unsigned char discard[kDrainChunk];
    while (ReadOpen(discard, kDrainChunk) > 0) {
    }
}
