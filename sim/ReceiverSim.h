#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/UniqueFd.h"
#include "sim/Console.h"
#include "sim/Options.h"
#include "sim/Pty.h"
#include "sim/Receiver.h"
#include "sim/Transcript.h"
#include "sim/exchanges/Comtest.h"
#include "sim/exchanges/Download.h"
#include "sim/exchanges/Dump.h"

// A receiver's boot console on a pseudo-terminal. The tool opens SlavePath() (or a link to it)
// as its serial port; the simulator answers on its own thread until Stop() or destruction.
class ReceiverSim : private Line {
  public:
    explicit ReceiverSim(SimOptions options = {});
    ~ReceiverSim() override;
    ReceiverSim(const ReceiverSim&) = delete;
    ReceiverSim& operator=(const ReceiverSim&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();

    const std::string& SlavePath() const { return pty_->SlavePath(); }
    // Makes `path` a symbolic link to the console (so that COM1 in a port directory leads here).
    bool MakeLink(const std::string& path, std::string* error = nullptr);

    // Pulls the cable (or the USB adapter) out: the tool's end of the line hangs up and the link
    // made by MakeLink goes, as a device node does. The receiver itself keeps its state.
    void Unplug();
    // Plugs a new line in: a new pseudo-terminal, under the same link if one was made.
    bool PlugBack(std::string* error = nullptr);

    // Switches the receiver on or off; an off receiver hears and answers nothing.
    void PowerOn();
    void PowerOff();

    // Puts bytes on the line as if the receiver had printed them (noise, a boot banner).
    void SendRaw(std::string_view bytes);

    const Transcript& LineTranscript() const { return transcript_; }
    const ComtestStats& Comtest() const { return comtest_; }
    const DumpStats& Dump() const { return dump_; }
    const DownloadStats& Download() const { return download_; }
    // The receiver's flash as it is now (after a burn: the new layout).
    std::vector<uint8_t> Flash() const { return model_.Flash(); }
    int CountFromHost(uint8_t byte) const;

    // Waits until `condition` holds, re-checking it whenever the line moves; false on timeout.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

  private:
    void Run();
    void Send(const uint8_t* bytes, size_t length) override;
    void Delay(std::chrono::microseconds duration) override;
    bool SleepUntil(std::chrono::steady_clock::time_point when);
    bool WriteAll(const uint8_t* bytes, size_t length);
    bool Listening() const;
    void Changed();

    SimOptions options_;
    std::chrono::nanoseconds byteTime_{0};
    std::optional<PseudoTerminal> pty_;
    UniqueFd stop_;
    std::thread thread_;
    Transcript transcript_;
    ComtestStats comtest_;
    DumpStats dump_;
    DownloadStats download_;
    ReceiverModel model_;
    Console console_;
    std::atomic<bool> on_{true};
    std::chrono::steady_clock::time_point onAt_;
    std::mutex sendMutex_;
    std::chrono::steady_clock::time_point outputFreeAt_{};
    std::mutex changeMutex_;
    std::condition_variable changed_;
    std::string link_;
    std::string unpluggedLink_;  // the link to make again when the line is plugged back
};
