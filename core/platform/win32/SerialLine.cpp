#include "core/platform/SerialLine.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/platform/win32/LineSettings.h"
#include "core/platform/win32/SystemText.h"

namespace {

// The driver's queues: a whole 1028-byte frame and then some, each way.
constexpr DWORD kQueueBytes = 10000;
// The port itself ends any write after this long, whatever the caller's own limit.
constexpr DWORD kPortWriteLimitMs = 5000;

bool KnownSpeed(int baudRate) {
    switch (baudRate) {
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 115200:
        case 230400:
        case 460800:
        case 921600: return true;
        default: return false;
    }
}

PortOpenFailure Refused(DWORD error, std::string& reason) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST: reason = "no such device"; return PortOpenFailure::NoSuchDevice;
        // A COM port that another program holds answers "access denied".
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY: reason = "busy with another program"; return PortOpenFailure::Busy;
        default: reason = SystemText(error); return PortOpenFailure::Settings;
    }
}

// Milliseconds left until `deadline`, rounded up so that a wait never ends before it.
DWORD MillisecondsUntil(SerialLine::Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SerialLine::Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
}

}  // namespace

std::optional<DCB> MakeLineSettings(const DCB& current, int baudRate) {
    if (!KnownSpeed(baudRate)) return std::nullopt;
    DCB settings = current;
    settings.DCBlength = sizeof settings;
    settings.BaudRate = static_cast<DWORD>(baudRate);
    settings.fBinary = TRUE;
    settings.fParity = TRUE;
    settings.ByteSize = 8;
    settings.Parity = EVENPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDtrControl = DTR_CONTROL_DISABLE;
    settings.fDsrSensitivity = FALSE;
    settings.fTXContinueOnXoff = FALSE;
    // Binary frames hold XON, XOFF and NUL bytes: none may steer the line or be dropped.
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fErrorChar = FALSE;
    settings.fNull = FALSE;
    settings.fRtsControl = RTS_CONTROL_DISABLE;
    // A line error must not stop every later read until someone clears it.
    settings.fAbortOnError = FALSE;
    return settings;
}

bool LineSettingsTaken(const DCB& want, const DCB& got) {
    return want.BaudRate == got.BaudRate && want.ByteSize == got.ByteSize &&
           want.Parity == got.Parity && want.StopBits == got.StopBits &&
           want.fBinary == got.fBinary && want.fOutxCtsFlow == got.fOutxCtsFlow &&
           want.fOutxDsrFlow == got.fOutxDsrFlow && want.fDtrControl == got.fDtrControl &&
           want.fDsrSensitivity == got.fDsrSensitivity && want.fOutX == got.fOutX &&
           want.fInX == got.fInX && want.fErrorChar == got.fErrorChar && want.fNull == got.fNull &&
           want.fRtsControl == got.fRtsControl && want.fAbortOnError == got.fAbortOnError;
}

std::string PermissionAdvice() {
    return {};
}

struct SerialLine::Device {
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE readEvent = nullptr;
    HANDLE writeEvent = nullptr;
    OVERLAPPED reading{};
    OVERLAPPED writing{};
    // The first byte of a reply, taken by the read that waited for it; handed out first by the
    // next ReadWaiting.
    uint8_t held = 0;
    bool holding = false;

    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device() {
        if (readEvent != nullptr) CloseHandle(readEvent);
        if (writeEvent != nullptr) CloseHandle(writeEvent);
        if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    }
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
    auto opened = std::make_unique<Device>();
    // No sharing: a port that another program holds cannot be opened, nor this one by another.
    opened->port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (opened->port == INVALID_HANDLE_VALUE) return Refused(GetLastError(), reason);
    DCB current{};
    current.DCBlength = sizeof current;
    if (GetFileType(opened->port) != FILE_TYPE_CHAR || !GetCommState(opened->port, &current)) {
        reason = "not a serial device";
        return PortOpenFailure::Settings;
    }
    std::optional<DCB> settings = MakeLineSettings(current, baudRate);
    if (!settings) {
        reason = "the line cannot run at " + std::to_string(baudRate) + " baud";
        return PortOpenFailure::Settings;
    }
    DCB applied{};
    applied.DCBlength = sizeof applied;
    if (!SetCommState(opened->port, &*settings) || !GetCommState(opened->port, &applied) ||
        !LineSettingsTaken(*settings, applied)) {
        reason = "the port refused 8 data bits, even parity, 1 stop bit at " +
                 std::to_string(baudRate) + " baud";
        return PortOpenFailure::Settings;
    }
    // Reads wait for as many bytes as they ask for; the waits around them keep the time.
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = kPortWriteLimitMs;
    if (!SetupComm(opened->port, kQueueBytes, kQueueBytes) ||
        !SetCommTimeouts(opened->port, &timeouts)) {
        reason = SystemText(GetLastError());
        return PortOpenFailure::Settings;
    }
    opened->readEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    opened->writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (opened->readEvent == nullptr || opened->writeEvent == nullptr) {
        reason = SystemText(GetLastError());
        return PortOpenFailure::Settings;
    }
    opened->reading.hEvent = opened->readEvent;
    opened->writing.hEvent = opened->writeEvent;
    device_ = std::move(opened);
    return PortOpenFailure::None;
}

void SerialLine::Close() {
    device_.reset();
}

void SerialLine::MarkLost(long error) {
    long none = 0;
    lost_.compare_exchange_strong(none, error == 0 ? kHungUp : error);
}

std::string SerialLine::LostReason() const {
    const long error = lost_.load();
    if (error == 0) return {};
    if (error == kHungUp) return "the device stopped answering";
    return SystemText(static_cast<DWORD>(error));
}

int SerialLine::ReadWaiting(uint8_t* buffer, int maxLength) {
    if (!device_ || maxLength <= 0) return 0;
    Device& device = *device_;
    int taken = 0;
    if (device.holding) {
        buffer[taken++] = device.held;
        device.holding = false;
    }
    if (taken == maxLength) return taken;
    DWORD errors = 0;
    COMSTAT status{};
    // This also clears a line error (parity, framing, overrun); they are never reported.
    if (!ClearCommError(device.port, &errors, &status) || status.cbInQue == 0) return taken;
    DWORD want = std::min<DWORD>(static_cast<DWORD>(maxLength - taken), status.cbInQue);
    DWORD got = 0;
    if (!ReadFile(device.port, buffer + taken, want, &got, &device.reading)) {
        if (GetLastError() != ERROR_IO_PENDING) return taken;
        // The bytes are there already: the read ends at once.
        if (!GetOverlappedResult(device.port, &device.reading, &got, TRUE)) return taken;
    }
    return taken + static_cast<int>(got);
}

int SerialLine::Write(const uint8_t* bytes, int length, Clock::time_point deadline,
                      const WakeEvent& wake) {
    if (!device_ || length <= 0) return 0;
    Device& device = *device_;
    DWORD written = 0;
    if (WriteFile(device.port, bytes, static_cast<DWORD>(length), &written, &device.writing)) {
        return static_cast<int>(written);
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        MarkLost(static_cast<long>(GetLastError()));
        return 0;
    }
    HANDLE handles[2] = {reinterpret_cast<HANDLE>(wake.Native()), device.writeEvent};
    for (;;) {
        DWORD result = WaitForMultipleObjects(2, handles, FALSE, MillisecondsUntil(deadline));
        if (result == WAIT_OBJECT_0 + 1) {
            if (!GetOverlappedResult(device.port, &device.writing, &written, FALSE)) return 0;
            return static_cast<int>(written);
        }
        if (result == WAIT_TIMEOUT && Clock::now() < deadline) continue;
        // Out of time, or the port is closing: the write ends here, so that nothing of it is
        // left to mix with the next one.
        CancelIoEx(device.port, &device.writing);
        GetOverlappedResult(device.port, &device.writing, &written, TRUE);
        return static_cast<int>(written);
    }
}

LineWait SerialLine::WaitReadable(Clock::time_point deadline,
                                  std::initializer_list<const WakeEvent*> wakes) {
    if (!device_) return LineWait::Hangup;
    LineWait wait = WaitOnDevice(deadline, wakes);
    if (wait == LineWait::Hangup) MarkLost(static_cast<long>(GetLastError()));
    return wait;
}

LineWait SerialLine::WaitOnDevice(Clock::time_point deadline,
                                  std::initializer_list<const WakeEvent*> wakes) {
    Device& device = *device_;
    std::vector<HANDLE> handles;
    for (const WakeEvent* wake : wakes)
        handles.push_back(reinterpret_cast<HANDLE>(wake->Native()));
    const DWORD wakeCount = static_cast<DWORD>(handles.size());
    if (wakeCount > 0 &&
        WaitForMultipleObjects(wakeCount, handles.data(), FALSE, 0) < WAIT_OBJECT_0 + wakeCount) {
        return LineWait::Woken;
    }
    if (device.holding) return LineWait::Ready;
    DWORD errors = 0;
    COMSTAT status{};
    // A pulled USB adapter fails here: no byte will come.
    if (!ClearCommError(device.port, &errors, &status)) return LineWait::Hangup;
    if (status.cbInQue > 0) return LineWait::Ready;

    // A read of one byte waits for the first byte to come, without using the CPU; the byte is
    // kept for the next ReadWaiting.
    DWORD got = 0;
    if (ReadFile(device.port, &device.held, 1, &got, &device.reading)) {
        device.holding = got == 1;
        return device.holding ? LineWait::Ready : LineWait::Hangup;
    }
    if (GetLastError() != ERROR_IO_PENDING) return LineWait::Hangup;
    handles.push_back(device.readEvent);
    for (;;) {
        DWORD result = WaitForMultipleObjects(wakeCount + 1, handles.data(), FALSE,
                                              MillisecondsUntil(deadline));
        if (result == WAIT_OBJECT_0 + wakeCount) {
            device.holding =
                GetOverlappedResult(device.port, &device.reading, &got, FALSE) && got == 1;
            return device.holding ? LineWait::Ready : LineWait::Hangup;
        }
        if (result == WAIT_TIMEOUT && Clock::now() < deadline) continue;
        LineWait outcome = result == WAIT_TIMEOUT               ? LineWait::Deadline
                           : result < WAIT_OBJECT_0 + wakeCount ? LineWait::Woken
                                                                : LineWait::Hangup;
        // The read must be over before anything else uses the port; a byte that came at the
        // last moment is kept.
        CancelIoEx(device.port, &device.reading);
        device.holding = GetOverlappedResult(device.port, &device.reading, &got, TRUE) && got == 1;
        if (device.holding && outcome == LineWait::Deadline) return LineWait::Ready;
        return outcome;
    }
}
