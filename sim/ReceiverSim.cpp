/*
 * Runs a simulated receiver on a pseudo-terminal. Start creates the pair and a thread running Run.
 * Run reads what the tool writes, stamps each byte with the time it would finish crossing a line
 * at the configured baud, and hands it to the console once that time has passed and the receiver
 * is listening. The console answers through Send, which paces its bytes with LinePacer. The
 * eventfd stop_ wakes every wait of that thread, so Stop and Unplug can join it. Changed wakes
 * WaitUntil after each pass and each reply.
 */
#include "sim/ReceiverSim.h"

#include "sim/LinePacer.h"
#include "sim/exchanges/Info.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

using Clock = std::chrono::steady_clock;

namespace {

// 8 data bits, a parity bit, a start and a stop bit.
constexpr int kBitsPerByte = 11;

timespec ToTimespec(Clock::duration left) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    if (ns < 0) ns = 0;
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

ReceiverSim::ReceiverSim(SimOptions options)
    : options_(std::move(options)),
      stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      transcript_(options_.transcriptPath),
      model_(options_),
      console_(options_, model_, *this) {
    if (options_.baud > 0)
        byteTime_ = std::chrono::nanoseconds(1000000000LL * kBitsPerByte / options_.baud);
    on_ = !options_.startOff;
    // The exchanges register their command words on console_ and keep their state in this object's
    // members.
    AddComtestExchange(console_, comtest_);
    AddDumpExchange(console_, dump_);
    AddInfoExchange(console_);
    AddDownloadExchanges(console_, download_);
}

ReceiverSim::~ReceiverSim() {
    Stop();
}

bool ReceiverSim::Start(std::string* error) {
    pty_ = PseudoTerminal::Create(error);
    if (!pty_) return false;
    onAt_ = Clock::now() + options_.powerOnDelay;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ReceiverSim::Stop() {
    if (thread_.joinable()) {
        // The eventfd stays signalled after Stop, so any later wait on it returns at once.
        eventfd_write(stop_.Get(), 1);
        thread_.join();
    }
    if (!link_.empty()) {
        unlink(link_.c_str());
        link_.clear();
    }
}

void ReceiverSim::Unplug() {
    if (thread_.joinable()) {
        eventfd_write(stop_.Get(), 1);
        thread_.join();
        eventfd_t ignored = 0;
        // Unlike Stop, this reads the count back to zero. Otherwise the thread that PlugBack
        // starts would stop at its first poll.
        eventfd_read(stop_.Get(), &ignored);
    }
    if (!link_.empty()) {
        unlink(link_.c_str());
        // The link's path is kept so that PlugBack can point it at the new pair's slave, whose
        // path can differ.
        unpluggedLink_ = std::exchange(link_, {});
    }
    pty_.reset();
    Changed();
}

bool ReceiverSim::PlugBack(std::string* error) {
    if (pty_) return true;
    pty_ = PseudoTerminal::Create(error);
    if (!pty_) return false;
    if (!unpluggedLink_.empty() && !MakeLink(unpluggedLink_, error)) return false;
    unpluggedLink_.clear();
    thread_ = std::thread([this] { Run(); });
    return true;
}

bool ReceiverSim::MakeLink(const std::string& path, std::string* error) {
    struct stat info {};
    // Only an existing symlink is replaced. Any other file at `path` makes symlink fail.
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) unlink(path.c_str());
    if (symlink(SlavePath().c_str(), path.c_str()) != 0) {
        if (error != nullptr) *error = "symlink " + path + ": " + std::strerror(errno);
        return false;
    }
    link_ = path;
    return true;
}

void ReceiverSim::PowerOn() {
    on_ = true;
}

void ReceiverSim::PowerOff() {
    on_ = false;
}

bool ReceiverSim::Listening() const {
    return on_ && Clock::now() >= onAt_;
}

void ReceiverSim::SendRaw(std::string_view bytes) {
    Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int ReceiverSim::CountFromHost(uint8_t byte) const {
    auto bytes = transcript_.Bytes(Transcript::Direction::FromHost);
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), byte));
}

bool ReceiverSim::WaitUntil(const std::function<bool()>& condition,
                            std::chrono::milliseconds timeout) {
    std::unique_lock lock(changeMutex_);
    return changed_.wait_for(lock, timeout, condition);
}

void ReceiverSim::Changed() {
    { std::lock_guard lock(changeMutex_); }
    changed_.notify_all();
}

bool ReceiverSim::SleepUntil(Clock::time_point when) {
    for (;;) {
        auto now = Clock::now();
        // Returns false once stop_ is signalled or ppoll fails. An interrupted or early wake loops
        // and measures the time again.
        if (now >= when) return true;
        timespec timeout = ToTimespec(when - now);
        pollfd stop{stop_.Get(), POLLIN, 0};
        int ready = ppoll(&stop, 1, &timeout, nullptr);
        if (ready > 0) return false;
        if (ready < 0 && errno != EINTR) return false;
    }
}

void ReceiverSim::Delay(std::chrono::microseconds duration) {
    SleepUntil(Clock::now() + duration);
}

bool ReceiverSim::WriteAll(const uint8_t* bytes, size_t length) {
    if (!pty_) return false;  // unplugged: the bytes go nowhere
    while (length > 0) {
        ssize_t n = write(pty_->Master(), bytes, length);
        if (n > 0) {
            transcript_.Record(Transcript::Direction::ToHost, bytes, static_cast<size_t>(n));
            bytes += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN comes from the non-blocking master while the tool is not reading. Any other error
        // gives up.
        if (n < 0 && errno != EAGAIN) return false;
        // The tool is not reading; wait for room or for the end.
        pollfd fds[2] = {{pty_->Master(), POLLOUT, 0}, {stop_.Get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        // A signalled stop_ abandons the bytes not yet written.
        if (fds[1].revents != 0) return false;
    }
    return true;
}

void ReceiverSim::Send(const uint8_t* bytes, size_t length) {
    // sendMutex_ keeps whole replies from interleaving and keeps outputFreeAt_ consistent between
    // them.
    std::lock_guard lock(sendMutex_);
    if (byteTime_.count() == 0) {
        WriteAll(bytes, length);
        Changed();
        return;
    }
    // Each byte reaches the host when its last bit is on the line, on the reply's own clock.
    LinePacer pacer(std::max(Clock::now(), outputFreeAt_), byteTime_, length);
    size_t sent = 0;
    while (sent < length) {
        size_t due = pacer.DueBy(Clock::now());
        if (due > sent) {
            if (!WriteAll(bytes + sent, due - sent)) break;
            sent = due;
        } else if (!SleepUntil(pacer.ArrivedAt(sent + 1))) {
            break;
        }
    }
    // This is set even when a stop cut the reply short, so the next reply still waits for the
    // line.
    outputFreeAt_ = pacer.End();
    Changed();
}

void ReceiverSim::Run() {
    // Pacing sleeps a byte time (95.5 us at 115200 baud) at a time: the default 50 us of
    // timer slack would make the simulated line noticeably slower than a real one.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    struct Arrival {
        Clock::time_point at;
        uint8_t byte;
    };
    std::deque<Arrival> arriving;
    Clock::time_point inputFreeAt{};
    uint8_t buffer[4096];
    for (;;) {
        timespec timeout{};
        // With nothing pending, ppoll waits with no timeout. Otherwise it wakes when the earliest
        // byte is due.
        timespec* wait = nullptr;
        if (!arriving.empty()) {
            timeout = ToTimespec(arriving.front().at - Clock::now());
            wait = &timeout;
        }
        pollfd fds[2] = {{pty_->Master(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
        int ready = ppoll(fds, 2, wait, nullptr);
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
        if (fds[0].revents & POLLIN) {
            ssize_t n = read(pty_->Master(), buffer, sizeof buffer);
            if (n > 0) {
                transcript_.Record(Transcript::Direction::FromHost, buffer, static_cast<size_t>(n));
                // A byte is there for the receiver once it has crossed the line; the bytes
                // read together cross it back to back, on one clock.
                auto readAt = Clock::now();
                for (ssize_t i = 0; i < n; ++i) {
                    // Each byte arrives one byte time after the later of the read and the previous
                    // byte's arrival. A burst read at once is spread out as a line would deliver
                    // it.
                    inputFreeAt = std::max(readAt, inputFreeAt) + byteTime_;
                    arriving.push_back(Arrival{inputFreeAt, buffer[i]});
                }
            }
        } else if (fds[0].revents != 0 &&
                   !SleepUntil(Clock::now() + std::chrono::milliseconds(10))) {
            break;
        }
        while (!arriving.empty() && arriving.front().at <= Clock::now()) {
            uint8_t byte = arriving.front().byte;
            arriving.pop_front();
            // Bytes that come due while the receiver is off or still powering up are dropped, not
            // kept for later.
            if (Listening()) console_.Receive(byte);
        }
        Changed();
    }
}
