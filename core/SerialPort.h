#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/LineTrace.h"
#include "core/PortNames.h"
#include "core/platform/SerialLine.h"
#include "core/platform/WakeEvent.h"

// The receiver's time limits are counts of read attempts ("polls"). One poll stands for this
// much time, so 50000 polls are 250 ms on any host, and the wait blocks instead of spinning.
inline constexpr std::chrono::nanoseconds kNominalPoll{5000};

struct PortOpenError {
    PortOpenFailure failure = PortOpenFailure::None;
    std::string port;    // the name the caller gave, e.g. "COM3"
    std::string device;  // the device it led to, if any
    std::string reason;  // the system's words for it

    // One or two lines for a message box's details or standard error.
    std::string Describe() const;
};

// The one serial port of a run. Every operation but Open and Close answers 0 on a closed port
// without touching the device. Close may come from another thread while an operation runs:
// that operation wakes at once and answers 0.
class SerialPort {
  public:
    explicit SerialPort(std::chrono::nanoseconds nominalPoll = kNominalPoll);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens "COM<portNumber>" as the port directory and the machine's devices name it.
    int Open(int portNumber, int baudRate);
    // Opens a port by the name a caller gives: "COM3" or a device path.
    int Open(const std::string& name, int baudRate);
    int Close();

    int Write(const void* bytes, int length);
    int Read(void* buffer, int maxLength);
    int ReadCounted(void* buffer, int length, int polls);
    int SendEchoed(const void* bytes, int length, int polls);
    // Gathers up to `length` bytes, giving each byte its own limit of `polls`: a receiver that
    // keeps sending, however slowly, is never cut off. The same as one ReadCounted of one byte
    // per byte, without a system call per byte. Answers how many bytes arrived.
    int ReadEachWithin(void* buffer, int length, int polls);
    void Drain();

    // Takes the line away from the job for good, as the operator's cancel does: a wait in
    // progress is cut short, a write in progress completes (so no frame is cut in two), and
    // every later operation answers 0. Then, before anything else can touch the port, what the
    // receiver sent is thrown away and `lastWords` go out. Answers the bytes written.
    int Seize(const void* lastWords, int length);
    // The first half of a seize, from any thread and without waiting: a wait in progress is cut
    // short, a write in progress completes, and every later operation answers 0 until the
    // port is opened again. A Seize afterwards still sends its last words.
    void Interrupt();

    bool IsOpen() const { return isOpen_.load(); }
    // Why the device went away (a pulled adapter, a hung-up line) while it was open, in the
    // system's words; empty while it is there. Kept after Close until the next Open.
    std::string LostReason() const;
    // Every byte this port has handed to the line and taken from it, over all opens.
    uint64_t BytesSent() const { return bytesSent_.load(); }
    uint64_t BytesReceived() const { return bytesReceived_.load(); }
    // Writes every byte sent and received to `trace` as well; null: no trace (the default).
    void SetTrace(LineTrace* trace) { trace_ = trace; }
    // The device the open port leads to; empty while closed.
    std::string DevicePath() const;
    const PortOpenError& LastOpenError() const { return openError_; }
    std::chrono::nanoseconds NominalPoll() const { return nominalPoll_; }

    // Where COM names lead; tests and the command line may point it elsewhere.
    void SetPortDirectories(PortDirectories dirs) { dirs_ = std::move(dirs); }

  private:
    class Operation;

    int OpenDevice(const std::string& port, const std::string& device, int baudRate);
    int Fail(PortOpenFailure failure, std::string port, std::string device, std::string reason);
    // Waits for received bytes; a seize ends the wait as a close does.
    LineWait WaitReadable(std::chrono::steady_clock::time_point deadline);
    int WriteOpen(const unsigned char* bytes, int length);
    int ReadOpen(unsigned char* buffer, int maxLength);
    int ReadCountedOpen(unsigned char* buffer, int length, int polls);
    void DrainOpen();
    // Waits while `bytesToCome` would still be on the line; false when woken by Close or Seize.
    bool Linger(int bytesToCome);

    const std::chrono::nanoseconds nominalPoll_;
    PortDirectories dirs_;
    SerialLine line_;
    WakeEvent wake_;       // Close signals it: every wait returns at once
    WakeEvent seizeWake_;  // Seize signals it: reads return at once, writes finish
    std::string device_;
    std::chrono::nanoseconds byteTime_{0};
    PortOpenError openError_;
    std::atomic<bool> isOpen_{false};
    std::atomic<uint64_t> bytesSent_{0};
    std::atomic<uint64_t> bytesReceived_{0};
    LineTrace* trace_ = nullptr;
    bool seized_ = false;   // the job's operations answer 0 from now on
    bool seizing_ = false;  // the last words are being written; Close waits for them
    std::string lost_;      // the reason the last open device went away
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int activeOperations_ = 0;
};
