// keyupgrade-cli.exe, the Windows build, under Wine against the simulated receiver: the
// simulator's pseudo-terminal is Wine's COM1. Every run is made twice, by the Windows program
// and by the Linux one against a receiver of its own, and both must leave the same texts, exit
// statuses and receivers.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "tests/ReceiverSupport.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

enum class Side { Windows, Linux };

struct Outcome {
    int status = -1;  // the exit status; -1 when it had to be killed
    std::string out;
    std::string errors;
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program with `extra` added to the environment, its output going to files: programs
// that Wine starts on the side (its services) keep inherited pipes open long after the program
// itself has ended.
Outcome RunProgram(std::vector<std::string> argv, const std::vector<std::string>& extra,
                   const std::string& scratch, const std::function<void(pid_t)>& whileRunning = {},
                   std::chrono::seconds limit = 120s) {
    std::vector<std::string> environment = extra;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& variable : environment)
        env.push_back(variable.data());
    env.push_back(nullptr);
    const std::string outPath = scratch + ".out";
    const std::string errPath = scratch + ".err";
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    close(in);
    close(out);
    close(err);
    std::thread watcher;
    if (whileRunning) watcher = std::thread([&whileRunning, pid] { whileRunning(pid); });
    Outcome outcome;
    int status = 0;
    auto deadline = Clock::now() + limit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (watcher.joinable()) watcher.join();
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadWhole(outPath);
    outcome.errors = ReadWhole(errPath);
    return outcome;
}

// The same texts, whichever side printed them: Windows ends its lines with CR LF, and times
// and rates differ from run to run.
std::string Comparable(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    // A progress figure's rate and time left come once a second of figures is in.
    text = std::regex_replace(
        text, std::regex(R"(, [0-9.]+ (bytes|KiB|MiB)/s(, \d+ (h|min|s)( \d+ (min|s))? left)?)"),
        "");
    text = std::regex_replace(text, std::regex(R"(\d+\.\d KiB/s)"), "_ KiB/s");
    text = std::regex_replace(text, std::regex(R"( in \d+\.\d s)"), " in _ s");
    return text;
}

class WineCliTest : public ::testing::Test {
  protected:
    ImageDir files;

    // A path as the Windows program takes it: Wine's drive Z: is the root of the file system.
    static std::string WindowsPath(const std::string& path) {
        std::string windows = "Z:" + path;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        return windows;
    }

    // Runs the command line of one side against a receiver of its own on that side's COM1.
    // `arguments` name files with a leading '@', which becomes that side's path.
    // With `interrupt`, the program gets Ctrl-C (SIGINT, which Wine hands to a console
    // program as CTRL_C_EVENT) once the receiver has taken two frames.
    Outcome Run(Side side, std::vector<std::string> arguments,
                const std::optional<SimOptions>& options,
                std::unique_ptr<ReceiverSim>* receiver = nullptr, bool interrupt = false) {
        std::vector<std::unique_ptr<ReceiverSim>> sims;
        Outcome outcome =
            RunPorts(side, std::move(arguments), options, options ? 1 : 0, sims, interrupt);
        if (receiver != nullptr && !sims.empty()) *receiver = std::move(sims.front());
        return outcome;
    }

    // The same with a receiver of its own on each of COM1 to COM`ports`, handed back in `sims`
    // (still running, so that they can take in what is still on the line).
    Outcome RunPorts(Side side, std::vector<std::string> arguments,
                     const std::optional<SimOptions>& options, int ports,
                     std::vector<std::unique_ptr<ReceiverSim>>& sims, bool interrupt = false) {
        const bool windows = side == Side::Windows;
        const std::string name = windows ? "windows" : "linux";
        for (auto& argument : arguments) {
            if (!argument.empty() && argument[0] == '@') {
                std::string path = files.Path(name + "-" + argument.substr(1));
                argument = windows ? WindowsPath(path) : path;
            }
        }
        sims.clear();
        for (int port = 1; options && port <= ports; ++port) {
            sims.push_back(std::make_unique<ReceiverSim>(*options));
            ReceiverSim& sim = *sims.back();
            EXPECT_TRUE(sim.Start());
            if (windows) {
                EXPECT_TRUE(sim.MakeLink(std::string(KEYUPGRADE_WINE_PORTS) + "/com" +
                                         std::to_string(port)));
            } else {
                const std::string link =
                    files.Path("xdg/keyupgrade/ports/COM" + std::to_string(port));
                fs::create_directories(files.Path("xdg/keyupgrade/ports"));
                fs::remove(link);
                fs::create_symlink(sim.SlavePath(), link);
            }
        }
        std::vector<std::string> argv;
        std::vector<std::string> environment;
        if (windows) {
            argv = {KEYUPGRADE_WINE, KEYUPGRADE_CLI_EXE};
            environment = {std::string("WINEPREFIX=") + KEYUPGRADE_WINE_PREFIX, "WINEDEBUG=-all",
                           std::string("LD_PRELOAD=") + KEYUPGRADE_PTY_UART};
        } else {
            argv = {KEYUPGRADE_CLI};
            // The Linux program's records go to the test's own folder, never to the user's;
            // the Windows one keeps none.
            environment = {"XDG_CONFIG_HOME=" + files.Path("xdg"),
                           "XDG_DATA_HOME=" + files.Path("xdg-data")};
        }
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::function<void(pid_t)> whileRunning;
        if (interrupt && !sims.empty()) {
            whileRunning = [receiving = sims.front().get()](pid_t pid) {
                receiving->WaitUntil(
                    [receiving] { return receiving->Download().framesAccepted >= 2; }, 60s);
                kill(pid, SIGINT);
            };
        }
        return RunProgram(argv, environment, files.Path(name), whileRunning);
    }

    // Runs both sides at once, each against a receiver made with `options`, and expects the
    // same exit status and texts from both. Answers the Windows side's outcome.
    Outcome Both(const std::vector<std::string>& arguments, std::optional<SimOptions> options,
                 std::unique_ptr<ReceiverSim>* windowsSim = nullptr,
                 std::unique_ptr<ReceiverSim>* linuxSim = nullptr) {
        auto linux = std::async(std::launch::async,
                                [&] { return Run(Side::Linux, arguments, options, linuxSim); });
        Outcome windows = Run(Side::Windows, arguments, options, windowsSim);
        Outcome reference = linux.get();
        EXPECT_EQ(windows.status, reference.status) << windows.errors << "\n---\n"
                                                    << reference.errors;
        EXPECT_EQ(Comparable(windows.errors), Comparable(reference.errors));
        EXPECT_EQ(Comparable(windows.out), Comparable(reference.out));
        windows.errors = Comparable(windows.errors);
        return windows;
    }

    std::string Image(const std::vector<ImageChunk>& chunks, const std::string& name) {
        files.Write("windows-" + name, chunks);
        files.Write("linux-" + name, chunks);
        return "@" + name;
    }

    static SimOptions Receiver() {
        SimOptions options;
        options.flash = FlashOf(Release(0, true));
        return options;
    }
};

TEST_F(WineCliTest, InfoOnAGoodAndARefusedImage) {
    const std::string good = Image(Release(1, true), "image.bin");
    Outcome listed = Both({"info", good}, std::nullopt);
    EXPECT_EQ(listed.status, 0) << listed.errors;
    EXPECT_NE(listed.out.find("allcode + bootloader"), std::string::npos) << listed.out;

    files.Write("windows-broken.bin", std::vector<uint8_t>(300, 0x11));
    files.Write("linux-broken.bin", std::vector<uint8_t>(300, 0x11));
    Outcome refused = Both({"info", "@broken.bin"}, std::nullopt);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("File format illegal, please check it!"), std::string::npos)
        << refused.errors;
}

TEST_F(WineCliTest, EachUpgradeTypeLoadsAndBurns) {
    const std::string image = Image(Release(1, true), "image.bin");
    for (const char* type : {"allcode", "A", "B", "allcode + bootloader"}) {
        SCOPED_TRACE(type);
        std::unique_ptr<ReceiverSim> windows;
        std::unique_ptr<ReceiverSim> linux;
        Outcome outcome = Both({"download", "--port", "COM1", "--image", image, "--type", type},
                               Receiver(), &windows, &linux);
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_NE(outcome.errors.find("Receiver 1: loaded and burned, "), std::string::npos)
            << outcome.errors;
        ASSERT_TRUE(windows && linux);
        EXPECT_EQ(windows->Download().burns, 1);
        EXPECT_TRUE(windows->Flash() == linux->Flash()) << "both receivers hold the same flash";
        EXPECT_TRUE(windows->Flash() != FlashOf(Release(0, true))) << "the flash changed";
    }
}

TEST_F(WineCliTest, KeyOnlyImage) {
    const std::string key = Image(std::vector<ImageChunk>{Release(1, true)[3]}, "key.bin");
    std::unique_ptr<ReceiverSim> windows;
    Outcome outcome =
        Both({"download", "--port", "COM1", "--image", key, "--type", "key"}, Receiver(), &windows);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->Download().Commands().size(), 4u) << "address, two moves, one transfer";
}

TEST_F(WineCliTest, TwoReceiversInARow) {
    const std::string image = Image(Release(1, true), "image.bin");
    SimOptions options = Receiver();
    options.freshAfterReboot = true;
    std::unique_ptr<ReceiverSim> windows;
    Outcome outcome = Both(
        {"download", "--port", "COM1", "--image", image, "--type", "allcode", "--receivers", "2"},
        options, &windows);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_NE(outcome.errors.find("Receiver 2: loaded and burned"), std::string::npos);
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->Download().burns, 2);
    EXPECT_EQ(windows->Download().reboots, 2);
}

TEST_F(WineCliTest, UploadWritesAFileEqualToTheFlash) {
    SimOptions options;
    options.flash = FlashOf(Release(0, true), 256 * 1024);
    std::unique_ptr<ReceiverSim> windows;
    Outcome outcome =
        Both({"upload", "--port", "COM1", "--output", "@dump.bin"}, options, &windows);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    ASSERT_TRUE(windows);
    std::string dumped = ReadWhole(files.Path("windows-dump.bin"));
    EXPECT_TRUE(std::vector<uint8_t>(dumped.begin(), dumped.end()) == windows->Flash());
    EXPECT_EQ(ReadWhole(files.Path("linux-dump.bin")), dumped);
}

TEST_F(WineCliTest, ReceiverPulledMidTransferEndsInExitOne) {
    const std::string image = Image(Release(1, true), "image.bin");
    SimOptions options = Receiver();
    options.download.silentFromFrame = 2;
    Outcome outcome =
        Both({"download", "--port", "COM1", "--image", image, "--type", "allcode"}, options);
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find("Transfer data failed."), std::string::npos) << outcome.errors;
}

TEST_F(WineCliTest, CtrlCDuringATransferTellsTheReceiverAndExits130) {
    const std::string image = Image(Release(1, true), "image.bin");
    SimOptions options = Receiver();
    options.baud = 115200;  // slow enough to be caught in the middle
    const std::vector<std::string> arguments = {"download", "--port", "COM1",   "--image",
                                                image,      "--type", "allcode"};
    for (Side side : {Side::Windows, Side::Linux}) {
        SCOPED_TRACE(side == Side::Windows ? "Windows" : "Linux");
        std::unique_ptr<ReceiverSim> sim;
        Outcome outcome = Run(side, arguments, options, &sim, true);
        EXPECT_EQ(outcome.status, 130) << outcome.errors;
        EXPECT_NE(Comparable(outcome.errors).find("Interrupted."), std::string::npos);
        ASSERT_TRUE(sim);
        EXPECT_TRUE(sim->WaitUntil([&sim] { return sim->Download().abandoned == 1; }, 5s))
            << "the receiver was told \"TIXE_DMC\"";
        EXPECT_EQ(sim->Download().burns, 0);
    }
}

// A station of two ports, COM1 and COM2, each with a receiver: both are loaded at once, and
// every line the Windows program prints, the Linux one prints too (in whatever order the two
// ports' lines come).
TEST_F(WineCliTest, TwoPortsAtOnce) {
    const std::string image = Image(Release(1, true), "image.bin");
    const std::vector<std::string> arguments = {"download", "--port", "COM1",   "--port", "COM2",
                                                "--image",  image,    "--type", "allcode"};
    std::vector<std::unique_ptr<ReceiverSim>> linux;
    auto reference = std::async(
        std::launch::async, [&] { return RunPorts(Side::Linux, arguments, Receiver(), 2, linux); });
    std::vector<std::unique_ptr<ReceiverSim>> windows;
    Outcome outcome = RunPorts(Side::Windows, arguments, Receiver(), 2, windows);
    Outcome expected = reference.get();
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.status, expected.status);
    const auto lines = [](const std::string& text) {
        std::vector<std::string> sorted;
        std::istringstream in(Comparable(text));
        for (std::string line; std::getline(in, line);)
            sorted.push_back(line);
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    EXPECT_EQ(lines(outcome.errors), lines(expected.errors)) << outcome.errors;
    ASSERT_EQ(windows.size(), 2u);
    ASSERT_EQ(linux.size(), 2u);
    for (size_t port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        EXPECT_EQ(windows[port]->Download().burns, 1);
        EXPECT_EQ(windows[port]->Download().reboots, 1);
        EXPECT_TRUE(windows[port]->Flash() == linux[port]->Flash());
        const std::string name = "COM" + std::to_string(port + 1);
        EXPECT_NE(Comparable(outcome.errors).find(name + ": loaded 1, failed 0, "),
                  std::string::npos)
            << outcome.errors;
    }
}

// Windows' own port names: any COMn, and \\.\COMn as the device manager's drivers name it.
TEST_F(WineCliTest, PortNamesOfWindows) {
    const std::string image = Image(Release(1, true), "image.bin");
    Outcome byDevice =
        Run(Side::Windows, {"download", "--port", "\\\\.\\COM1", "--image", image, "--type", "A"},
            Receiver());
    EXPECT_EQ(byDevice.status, 0) << byDevice.errors;
    Outcome unknown =
        Run(Side::Windows, {"download", "--port", "COM42", "--image", image, "--type", "A"},
            std::nullopt);
    EXPECT_EQ(unknown.status, 1) << "a port of its own, not a usage error";
    EXPECT_NE(Comparable(unknown.errors)
                  .find("Can not open serial port!\n  COM42 (\\\\.\\COM42): no such device"),
              std::string::npos)
        << unknown.errors;
}

}  // namespace
