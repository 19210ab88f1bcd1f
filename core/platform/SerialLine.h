#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "core/platform/WakeEvent.h"

// Why a port could not be opened, kept for the front ends to show beside "Can not open serial
// port!".
enum class PortOpenFailure { None, NoPortSelected, NoSuchDevice, Busy, PermissionDenied, Settings };

// How a wait on the line ended.
enum class LineWait { Ready, Deadline, Woken, Hangup };

// One serial device as this system offers it: opened for this program alone and set to the
// receiver's line, read without ever waiting for more than has come, written with a time limit,
// and waited on without using the CPU. Used by one thread at a time; only the wake-ups come
// from other threads.
class SerialLine {
  public:
    using Clock = std::chrono::steady_clock;

    SerialLine();
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens `device` exclusively and sets 8 data bits, even parity, one stop bit at `baudRate`,
    // no flow control, DTR and RTS off, and checks that the device took them. On failure the
    // device is left closed and free, and `reason` says why in the operator's words.
    PortOpenFailure Open(const std::string& device, int baudRate, std::string& reason);
    void Close();
    bool IsOpen() const;

    // Takes up to `maxLength` of the bytes already received; 0 when none are waiting or the
    // device failed.
    int ReadWaiting(uint8_t* buffer, int maxLength);
    // Hands `length` bytes to the line, waiting for the driver to take them until `deadline`
    // unless `wake` is given. Answers how many it took; a write cut short leaves nothing of
    // itself behind for the next one.
    int Write(const uint8_t* bytes, int length, Clock::time_point deadline, const WakeEvent& wake);
    // Waits until bytes have been received, the deadline passes, one of `wakes` is given or the
    // device goes away.
    LineWait WaitReadable(Clock::time_point deadline,
                          std::initializer_list<const WakeEvent*> wakes);

    // Why the device went away since it was opened (a pulled USB adapter, a hung-up line), in
    // the system's words; empty while it is there. Any thread may ask.
    std::string LostReason() const;

  private:
    struct Device;  // the system's handles for the open device
    // Notes that the device is gone: `error` is the system's code, or kHungUp.
    void MarkLost(long error);
    // The system's own wait, where one is needed beside WaitReadable's bookkeeping.
    LineWait WaitOnDevice(Clock::time_point deadline,
                          std::initializer_list<const WakeEvent*> wakes);
    static constexpr long kHungUp = -1;

    std::unique_ptr<Device> device_;
    std::atomic<long> lost_{0};
};

// What the operator can do when the system refused the port to this user; empty when nothing.
std::string PermissionAdvice();
