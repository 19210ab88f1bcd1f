// receiver-sim: a receiver's boot console on a pseudo-terminal, for tests and demonstrations.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/ReceiverSim.h"

// Parses the options into SimOptions, loads or builds the flash, blocks the stop signals, starts
// the simulator, then waits in sigwait until a stop signal arrives and prints the counters.
int main(int argc, char** argv) {
    CLI::App app{"Simulated receiver boot console on a pseudo-terminal"};
    app.set_version_flag("--version", "receiver-sim " KEYUPGRADE_VERSION);
    SimOptions options;
    options.baud = 115200;
    std::string link;
    int powerOnDelayMs = 0;
    int answerDelayUs = 0;
    bool off = false;
    app.add_option("--link", link, "Make this path a symbolic link to the console");
    app.add_option("--baud", options.baud, "Pace the line at this speed; 0 does not pace")
        ->capture_default_str();
    app.add_option("--power-on-delay", powerOnDelayMs, "Stay silent this many ms after start");
    app.add_flag("--off", off, "Never switch on (a receiver that never answers)");
    app.add_option("--answer-delay", answerDelayUs, "Wait this many us before each echo");
    app.add_option("--garble-second-text", options.garbleSecondTextByte,
                   "Echo byte K (1-based) of the second comtest text wrongly");
    app.add_option("--garble-times", options.garbleTimes, "How many handshakes to garble")
        ->capture_default_str();
    app.add_option("--transcript", options.transcriptPath, "Write every byte on the line here");
    std::string flashFile;
    // 0x200000 bytes is the erased size used only when no --flash file is given.
    size_t flashSize = 0x200000;
    std::string imageFile;
    auto* flashOption =
        app.add_option("--flash", flashFile, "Load the receiver's flash from this file, as it is");
    app.add_option("--image", imageFile,
                   "Start with this image at flash offset 0, erased up to --flash-size")
        ->excludes(flashOption);
    app.add_option("--flash-size", flashSize, "Size of an erased flash when no file is given")
        ->capture_default_str();
    // Parsed as int and narrowed to uint8_t below, which keeps only the low 8 bits: 300 becomes
    // 44.
    int flashType = options.flashType;
    int slaveStatus = options.slaveStatus;
    app.add_option("--flash-type", flashType, "Flash type byte of the information reply")
        ->capture_default_str();
    app.add_option("--slave-status", slaveStatus, "Slave status byte; non-zero: damaged code");
    app.add_flag("--fresh-after-reboot", options.freshAfterReboot,
                 "After a reboot the next receiver, with the original flash, is on the line");
    CLI11_PARSE(app, argc, argv);
    options.powerOnDelay = std::chrono::milliseconds(powerOnDelayMs);
    options.answerDelay = std::chrono::microseconds(answerDelayUs);
    options.startOff = off;
    options.flashType = static_cast<uint8_t>(flashType);
    options.slaveStatus = static_cast<uint8_t>(slaveStatus);
    // The chosen file is read whole, byte for byte.
    if (!flashFile.empty() || !imageFile.empty()) {
        const std::string& path = flashFile.empty() ? imageFile : flashFile;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "receiver-sim: cannot read %s\n", path.c_str());
            return 1;
        }
        options.flash.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A --flash file is used at its own length; an image, or no file, is padded with 0xFF up to
    // flashSize, and an image longer than flashSize is kept whole.
    if (flashFile.empty() && options.flash.size() < flashSize) {
        options.flash.resize(flashSize, 0xFF);
    }

    // Block the stop signals before the simulator's thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ReceiverSim sim(options);
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "receiver-sim: %s\n", error.c_str());
        return 1;
    }
    // The link is made only after Start succeeds; a failure to make it ends the run with 1.
    if (!link.empty() && !sim.MakeLink(link, &error)) {
        std::fprintf(stderr, "receiver-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("receiver-sim: console on %s\n", sim.SlavePath().c_str());
    if (!link.empty()) std::printf("receiver-sim: linked from %s\n", link.c_str());
    // Flushed so a reader of standard output sees the console path before the process blocks in
    // sigwait.
    std::fflush(stdout);

    int received = 0;
    // Returns with whichever of the three blocked signals arrived; its number is not used.
    sigwait(&stopSignals, &received);
    sim.Stop();
    // The counters are atomics, read with load after Stop.
    std::printf("receiver-sim: stopped after %d handshake(s), %d dump(s), %d burn(s)\n",
                sim.Comtest().handshakes.load(), sim.Dump().dumps.load(),
                sim.Download().burns.load());
    return 0;
}
