#include "protocol/BurnRebootCancel.h"

#include <chrono>
#include <cstring>
#include <string>

#include "core/Ids.h"
#include "core/Progress.h"
#include "core/RunState.h"
#include "protocol/Polls.h"

using namespace std::chrono_literals;

namespace {

// The kilobytes written, as the receiver prints them: blanks, a sign, then digits up to the
// first other byte; no digits read as 0.
long ParseKilobytes(const uint8_t* text, int length) {
    int i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9')
        value = value * 10 + (text[i++] - '0');
    return negative ? -value : value;
}

int BurnPercent(long kilobytes, uint64_t planBytes) {
    // No layout size, or a count that makes no sense: show 0 and let the burn go on.
    if (planBytes == 0 || kilobytes < 0) return 0;
    uint64_t percent = static_cast<uint64_t>(kilobytes) * 1024 * 100 / planBytes;
    return percent > 100 ? 0 : static_cast<int>(percent);
}

}  // namespace

int BurnCommand(RunState& run) {
    CSerialPort& port = run.port;
    port.Drain();
    if (!port.SendEchoed("burn\r", 5, kEchoPolls)) return 0;
    run.Pause(10ms);
    uint8_t answer = 0;
    if (!port.ReadCounted(&answer, 1, kReplyPolls) || answer != 'O') return 0;
    if (!run.Pause(500ms)) return 0;
    long kilobytes = 0;
    for (;;) {
        uint8_t buffer[50] = {};
        uint8_t tag = 0;
        if (!port.ReadCounted(&tag, 1, kBurnTagPolls)) return 0;
        if (tag == 'B') {
            if (!port.ReadCounted(buffer, 6, kComtestEchoPolls)) return 0;
            kilobytes = ParseKilobytes(buffer, 4);
        } else if (tag == 'F') {
            ReportProgress(run.display, ids::kBurnBar, ids::kBurnPercent, 100);
            return 1;
        } else if (tag == 'E') {
            if (port.ReadCounted(buffer, 8, kComtestEchoPolls)) {
                // Bytes 2 to 7 are the address; a NUL among them ends it, as in any text.
                std::string address(reinterpret_cast<const char*>(buffer + 1),
                                    strnlen(reinterpret_cast<const char*>(buffer + 1), 6));
                ShowError(run.display, "Burn Flash error, error address:" + address);
            }
            return 0;
        }
        ReportProgress(run.display, ids::kBurnBar, ids::kBurnPercent,
                       BurnPercent(kilobytes, run.planBytes));
    }
}

int BurnFlash(RunState& run) {
    IDisplay& display = run.display;
    display.ShowControl(ids::kBurnBar, true);
    display.ShowControl(ids::kBurnPercent, true);
    ResetProgress(display, ids::kBurnBar, ids::kBurnPercent);
    if (!BurnCommand(run)) {
        display.ShowControl(ids::kBurnFailed, true);
        return 0;
    }
    display.ShowControl(ids::kBurnSucceeded, true);
    display.EnableButton(ids::kNext, true);
    display.EnableButton(ids::kFinish, true);
    return 1;
}

int RebootReceiver(RunState& run) {
    run.port.Drain();
    if (!run.port.SendEchoed("reboot\r", 7, kEchoPolls)) return 0;
    run.port.Close();
    return 1;
}

int OnCancelJob(RunState& run) {
    if (run.page1.downloadMode == 0) return 1;
    run.stop.Request();
    // Waits for the job's port operation in progress: a frame already being written goes out
    // whole, and the marker follows it; the job sends nothing after this.
    run.port.Seize("TIXE_DMC", 8);
    return 1;
}

int OnCancelDump(RunState&) {
    return 1;
}
