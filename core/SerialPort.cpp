/*
 * Wraps one SerialLine for the job thread, while other threads may close or seize it in the middle
 * of a call. Each public operation but Open, Close, Seize and Interrupt builds an Operation guard
 * under mutex_ that refuses entry once the port is closed or seized and counts the calls in
 * progress. Close and Seize signal a WakeEvent, then wait on idle_ until that count is zero before
 * touching the line. The helpers ending in Open assume a guard, or Seize's lock, is held. Poll
 * counts become deadlines through nominalPoll_, and byteTime_, set at open, paces the reading of
 * long payloads.
 */
#include "core/SerialPort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A write's deadline grows with its length: 10 bytes get 500 ms, and 100 bytes or more are capped
// at 5000 ms.
constexpr std::chrono::milliseconds kWriteTimePerByte{50};
constexpr std::chrono::milliseconds kWriteTimeLimit{5000};
constexpr int kDrainChunk = 50;
// A long payload is read in gulps of at most this much line time.
constexpr std::chrono::milliseconds kLingerLimit{5};
// Linger does not wait for the last 32 bytes of a payload; they are read as they arrive.
constexpr int kLingerSlack = 32;
// A byte on the line: start bit, 8 data bits, parity and stop bit.
constexpr int kBitsPerByte = 11;

}  // namespace

// Gives e.g. "COM3 (device): reason". The device appears only when it differs from the port name,
// and permission advice is added on a second line only for PermissionDenied, and only when there
// is any.
std::string PortOpenError::Describe() const {
    std::string text = port.empty() ? std::string("no port") : port;
    if (!device.empty() && device != port) text += " (" + device + ")";
    text += ": " + reason;
    if (failure == PortOpenFailure::PermissionDenied) {
        std::string advice = PermissionAdvice();
        if (!advice.empty()) text += "\n" + advice;
    }
    return text;
}

// Marks one port operation in progress, so that Close waits for it before it closes the
// descriptor. Entering fails on a closed port.
class SerialPort::Operation {
  public:
    explicit Operation(SerialPort& port) : port_(port) {
        std::lock_guard lock(port_.mutex_);
        // Entry is refused once Seize or Interrupt has set seized_, though the port is still open,
        // so after that only Seize's own helpers reach the line.
        entered_ = port_.isOpen_.load() && !port_.seized_;
        if (entered_) ++port_.activeOperations_;
    }
    ~Operation() {
        if (!entered_) return;
        std::lock_guard lock(port_.mutex_);
        // The last operation out wakes a Close or Seize that is waiting for the count to reach
        // zero.
        if (--port_.activeOperations_ == 0) port_.idle_.notify_all();
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    explicit operator bool() const { return entered_; }

  private:
    SerialPort& port_;
    bool entered_ = false;
};

SerialPort::SerialPort(std::chrono::nanoseconds nominalPoll)
    : nominalPoll_(nominalPoll), dirs_(PortDirectories::FromEnvironment()) {}

SerialPort::~SerialPort() {
    Close();
}

int SerialPort::Fail(PortOpenFailure failure, std::string port, std::string device,
                     std::string reason) {
    openError_ = PortOpenError{failure, std::move(port), std::move(device), std::move(reason)};
    return 0;
}

int SerialPort::Open(int portNumber, int baudRate) {
    // A port that is open already is reported as opened; it is not reopened at the new baud rate.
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

int SerialPort::Open(const std::string& name, int baudRate) {
    if (isOpen_) return 1;
    std::string device = ResolvePortName(name, dirs_);
    if (device.empty()) {
        return Fail(PortOpenFailure::NoSuchDevice, name, "", "no such device");
    }
    return OpenDevice(name, device, baudRate);
}

int SerialPort::OpenDevice(const std::string& port, const std::string& device, int baudRate) {
    // Without both wake events no wait could be cut short, so the open is refused with the
    // system's "too many open files" text.
    if (!wake_.Valid() || !seizeWake_.Valid())
        return Fail(PortOpenFailure::Settings, port, device, std::strerror(EMFILE));
    std::lock_guard lock(mutex_);
    std::string reason;
    PortOpenFailure failure = line_.Open(device, baudRate, reason);
    if (failure != PortOpenFailure::None) return Fail(failure, port, device, reason);
    // At 115200 baud this is 11e9 / 115200, about 95486 ns per byte; std::max keeps a zero or
    // negative rate from dividing by zero.
    byteTime_ = std::chrono::nanoseconds(1000000000LL * kBitsPerByte / std::max(baudRate, 1));
    // Forget a wake-up left from the last close.
    wake_.Clear();
    seizeWake_.Clear();
    device_ = device;
    lost_.clear();
    openError_ = PortOpenError{};
    // Clearing seized_ lets operations enter again after an Interrupt or Seize during the previous
    // open.
    seized_ = false;
    isOpen_ = true;
    return 1;
}

int SerialPort::Close() {
    std::unique_lock lock(mutex_);
    // The job's own way out may come while the cancel's last words are being written.
    idle_.wait(lock, [this] { return !seizing_; });
    if (!isOpen_) return 1;
    // isOpen_ is cleared before the signal, so new operations are refused while those already
    // running are woken and waited for.
    isOpen_ = false;
    wake_.Signal();
    idle_.wait(lock, [this] { return activeOperations_ == 0; });
    // The reason is copied before the line closes, so LostReason can still report it after Close.
    lost_ = line_.LostReason();
    line_.Close();
    device_.clear();
    return 1;
}

std::string SerialPort::DevicePath() const {
    std::lock_guard lock(mutex_);
    return device_;
}

std::string SerialPort::LostReason() const {
    std::lock_guard lock(mutex_);
    // While open, the line answers; after Close, the copy taken at close does.
    return isOpen_ ? line_.LostReason() : lost_;
}

LineWait SerialPort::WaitReadable(std::chrono::steady_clock::time_point deadline) {
    // Either event ends the wait: wake_ for Close, seizeWake_ for Seize and Interrupt.
    return line_.WaitReadable(deadline, {&wake_, &seizeWake_});
}

void SerialPort::Interrupt() {
    std::lock_guard lock(mutex_);
    if (!isOpen_) return;
    // Unlike Seize, this neither waits for operations nor writes, and the line stays open.
    seized_ = true;
    seizeWake_.Signal();
}

int SerialPort::Seize(const void* lastWords, int length) {
    std::unique_lock lock(mutex_);
    if (!isOpen_) return 0;
    seized_ = true;
    seizing_ = true;
    seizeWake_.Signal();
    // A read in progress is woken by seizeWake_ and a write runs to its end. Then the drain and
    // the last words run under the lock, so no other call can come between them.
    idle_.wait(lock, [this] { return activeOperations_ == 0; });
    DrainOpen();
    int written = WriteOpen(static_cast<const unsigned char*>(lastWords), length);
    // Clearing seizing_ and notifying idle_ lets a Close held at its first wait go on.
    seizing_ = false;
    lock.unlock();
    idle_.notify_all();
    return written;
}

int SerialPort::Write(const void* bytes, int length) {
    Operation operation(*this);
    if (!operation) return 0;
    return WriteOpen(static_cast<const unsigned char*>(bytes), length);
}

int SerialPort::WriteOpen(const unsigned char* bytes, int length) {
    if (length <= 0) return 0;
    auto limit = std::min<std::chrono::milliseconds>(kWriteTimePerByte * length, kWriteTimeLimit);
    // A write is never cut short by a seize: half a frame must not reach the receiver.
    int written = line_.Write(bytes, length, std::chrono::steady_clock::now() + limit, wake_);
    // Bytes are counted and traced even when only part of the write went out.
    if (written > 0) {
        bytesSent_ += static_cast<uint64_t>(written);
        if (trace_ != nullptr) trace_->Sent(bytes, static_cast<size_t>(written));
    }
    // A partial write answers 0: callers see all or nothing.
    return written == length ? written : 0;
}

int SerialPort::Read(void* buffer, int maxLength) {
    Operation operation(*this);
    if (!operation) return 0;
    return ReadOpen(static_cast<unsigned char*>(buffer), maxLength);
}

int SerialPort::ReadOpen(unsigned char* buffer, int maxLength) {
    // Takes only the bytes already waiting and never blocks.
    int n = line_.ReadWaiting(buffer, maxLength);
    if (n <= 0) return 0;
    bytesReceived_ += static_cast<uint64_t>(n);
    if (trace_ != nullptr) trace_->Received(buffer, static_cast<size_t>(n));
    return n;
}

int SerialPort::ReadCounted(void* buffer, int length, int polls) {
    // A zero or negative length succeeds at once, without entering the port.
    if (length <= 0) return 1;
    Operation operation(*this);
    if (!operation) return 0;
    return ReadCountedOpen(static_cast<unsigned char*>(buffer), length, polls);
}

int SerialPort::ReadCountedOpen(unsigned char* buffer, int length, int polls) {
    if (length <= 0) return 1;
    if (polls <= 0) return 0;
    // The deadline covers the whole read, not each byte: 50000 polls of 5 µs give 250 ms for all
    // `length` bytes.
    auto deadline = std::chrono::steady_clock::now() + nominalPoll_ * polls;
    int total = 0;
    for (;;) {
        total += ReadOpen(buffer + total, length - total);
        if (total == length) return 1;
        LineWait wait = WaitReadable(deadline);
        // Woken means Close or a seize; the bytes read so far are dropped and 0 is answered.
        if (wait == LineWait::Woken) return 0;
        if (wait != LineWait::Ready) {
            // Take what came in at the last moment, then give up.
            total += ReadOpen(buffer + total, length - total);
            return total == length ? 1 : 0;
        }
    }
}

int SerialPort::ReadEachWithin(void* buffer, int length, int polls) {
    Operation operation(*this);
    // Zero or negative polls answer 0 at once.
    if (!operation || polls <= 0) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int total = 0;
    auto deadline = std::chrono::steady_clock::now() + nominalPoll_ * polls;
    while (total < length) {
        int got = ReadOpen(bytes + total, length - total);
        if (got > 0) {
            total += got;
            // Each arrival restarts the full limit, so only a gap longer than polls × nominalPoll_
            // ends the read.
            deadline = std::chrono::steady_clock::now() + nominalPoll_ * polls;
            // The rest cannot come faster than the line carries it: let it gather rather
            // than wake for every byte.
            if (total < length && !Linger(length - total)) break;
            continue;
        }
        LineWait wait = WaitReadable(deadline);
        // Woken by Close or a seize: the bytes gathered so far are answered.
        if (wait == LineWait::Woken) break;
        if (wait != LineWait::Ready) {
            total += ReadOpen(bytes + total, length - total);
            break;
        }
    }
    return total;
}

bool SerialPort::Linger(int bytesToCome) {
    // The last few bytes are taken as they come, so that the end of a payload is not late.
    if (bytesToCome <= kLingerSlack) return true;
    auto lineTime = byteTime_ * (bytesToCome - kLingerSlack);
    auto pause = std::min<std::chrono::nanoseconds>(lineTime, kLingerLimit);
    // Only Close and Seize end the pause early.
    return !WaitForWake({&wake_, &seizeWake_}, pause);
}

int SerialPort::SendEchoed(const void* bytes, int length, int polls) {
    Operation operation(*this);
    if (!operation) return 0;
    const auto* text = static_cast<const unsigned char*>(bytes);
    // Each byte goes out alone and must come back as its echo within `polls` before the next is
    // sent. A failed write, a missing echo or a wrong one answers 0, with the rest left unsent.
    for (int i = 0; i < length; ++i) {
        if (WriteOpen(text + i, 1) != 1) return 0;
        unsigned char echo = 0;
        if (ReadCountedOpen(&echo, 1, polls) != 1) return 0;
        if (echo != text[i]) return 0;
    }
    return 1;
}

void SerialPort::Drain() {
    Operation operation(*this);
    if (!operation) return;
    DrainOpen();
}

void SerialPort::DrainOpen() {
    unsigned char discard[kDrainChunk];
    // Reads until nothing is waiting; bytes that arrive after that stay on the line.
    while (ReadOpen(discard, kDrainChunk) > 0) {
    }
}
