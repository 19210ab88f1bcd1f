// keyupgrade-cli as an operator or a script runs it, against the simulated receiver.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "sim/Receiver.h"
#include "tests/CliRunner.h"
#include "tests/ReceiverSupport.h"
#include "tests/RecordSupport.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the command line and answers what it wrote to standard output; its exit status goes to
// `status`.
std::string CliOutput(std::vector<std::string> arguments, int& status) {
    // Runs the command line with standard output on a pipe and standard error inherited, reads
    // until the child closes its end, with no time limit; status is -1 when the child did not exit
    // normally.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    std::string program = KEYUPGRADE_CLI;
    std::vector<char*> argv = {program.data()};
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int wait = 0;
    waitpid(pid, &wait, 0);
    status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return text;
}

// Splits on '\n'; text after the last newline is dropped, so an unterminated last line is not
// counted.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Each test builds its own simulated receiver through Receiver and runs the real command line
// against its console.
class CliTest : public ReceiverTest {
  protected:
    std::string image;

    // Every run's records go to the test's own folder, never to the user's.
    void SetUp() override { setenv("XDG_DATA_HOME", files.Path("data").c_str(), 1); }

    // Each call replaces the previous simulator; with no flash given the receiver starts with
    // release 0, and image.bin is rewritten with release 1.
    void Receiver(SimOptions options = {}) {
        if (options.flash.empty()) options.flash = FlashOf(Release(0, true));
        sim = std::make_unique<ReceiverSim>(std::move(options));
        ASSERT_TRUE(sim->Start());
        image = files.Write("image.bin", Release(1, true));
    }
    // Extra arguments follow the type, so flags such as --verify or --records can be added per
    // case.
    Outcome Download(const std::string& type, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {
            "download", "--port", sim->SlavePath(), "--image", image, "--type", type};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return RunCli(arguments);
    }
};

TEST_F(CliTest, EachUpgradeTypeLoadsAndBurns) {
    // The type is given by name, with "1" the number the info listing gives A; each pass starts a
    // fresh receiver so the burn count is 1 every time.
    for (const char* type : {"allcode", "A", "allcode + bootloader", "1"}) {
        SCOPED_TRACE(type);
        Receiver();
        Outcome outcome = Download(type);
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(sim->Download().burns, 1);
        // The progress lines appear on standard error in this order, each step followed by
        // "Finished".
        EXPECT_NE(outcome.errors.find("Test serial port status\nFinished\nCollect STB information\n"
                                      "Finished\nStart downloading\n"),
                  std::string::npos)
            << outcome.errors;
        EXPECT_NE(outcome.errors.find("Program upgrade finished successfully ."),
                  std::string::npos);
        EXPECT_NE(outcome.errors.find("Receiver 1: loaded and burned, "), std::string::npos);
        // The flash no longer equals release 0's.
        EXPECT_TRUE(sim->Flash() != FlashOf(Release(0, true))) << "the flash changed";
    }
}

TEST_F(CliTest, KeyOnlyImage) {
    Receiver();
    // An image holding only the fourth chunk of release 1, loaded as type "key".
    image = files.Write("key.bin", std::vector<ImageChunk>{Release(1, true)[3]});
    Outcome outcome = Download("key");
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    // The receiver saw exactly four commands for a key-only load.
    EXPECT_EQ(sim->Download().Commands().size(), 4u) << "address, two moves, one transfer";
}

// The flash is read back only when asked, between the burn and the reboot, whatever the plan.
TEST_F(CliTest, VerifyReadsTheFlashBackOnlyWhenAsked) {
    struct Case {
        const char* what;
        const char* type;
        std::vector<std::string> flags;
        bool verified;
    } cases[] = {
        {"allcode without a verify", "allcode", {}, false},
        {"allcode", "allcode", {"--verify"}, true},
        {"one block, the others kept", "A", {"--verify-every", "1"}, true},
        {"the whole image", "allcode + bootloader", {"--verify"}, true},
        {"a key-only image", "key", {"--verify"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver();
        // The key case writes a key-only image over image.bin, as in KeyOnlyImage.
        if (std::string(c.type) == "key")
            image = files.Write("key.bin", std::vector<ImageChunk>{Release(1, true)[3]});
        Outcome outcome = Download(c.type, c.flags);
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        const std::string host = HostSent();
        // Positions of each command in what the host sent; a verify needs the dump between the
        // burn and the reboot.
        const size_t burn = host.find("burn\r");
        const size_t dump = host.find("dump\r");
        const size_t reboot = host.find("reboot\r");
        ASSERT_NE(burn, std::string::npos);
        ASSERT_NE(reboot, std::string::npos);
        if (!c.verified) {
            EXPECT_EQ(dump, std::string::npos) << "nothing is read back";
            EXPECT_EQ(sim->Dump().dumps, 0);
            EXPECT_NE(outcome.errors.find("Receiver 1: loaded and burned, "), std::string::npos);
            // Without a verify the word "verify" appears nowhere on standard error.
            EXPECT_EQ(outcome.errors.find("verify"), std::string::npos) << outcome.errors;
            continue;
        }
        ASSERT_NE(dump, std::string::npos);
        EXPECT_LT(burn, dump);
        EXPECT_LT(dump, reboot);
        EXPECT_NE(outcome.errors.find("Program upgrade finished successfully .\n\nClick \"Next\" "
                                      "to upgrade other data.\n\nClick \"Finished\" to exit.\n"
                                      "Start verifying flash\n"),
                  std::string::npos)
            << outcome.errors;
        EXPECT_NE(outcome.errors.find("\nverify 100%"), std::string::npos) << outcome.errors;
        EXPECT_NE(outcome.errors.find("Receiver 1: loaded and verified, "), std::string::npos)
            << outcome.errors;
    }
    // One record per case in the default file under XDG_DATA_HOME, in case order; verified is
    // "yes" only for a verify and empty otherwise.
    auto records = AllRecords(DefaultRecordsPath());
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].result, "loaded") << i;
        EXPECT_EQ(records[i].verified, cases[i].verified ? "yes" : "") << i;
    }
}

TEST_F(CliTest, AFlashThatDiffersFailsTheVerifyAndIsNotRebooted) {
    SimOptions options;
    // The simulator changes one byte of block A during the load; the message names the image
    // offset of block A plus 200.
    options.download.flipByteInBlock = kIdA;
    Receiver(options);
    Outcome outcome = Download("allcode", {"--verify"});
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    const uint64_t flipped = BlockOffset(BuildImage(Release(1, true)), kIdA) + 200;
    const std::string message =
        "Verify flash error, block A (0x21DE0001) differs from the image "
        "at offset " +
        std::to_string(flipped) + "!";
    EXPECT_NE(outcome.errors.find("Receiver 1: failed (verify: " + message + ")"),
              std::string::npos)
        << outcome.errors;
    // A failed verify leaves the receiver without a reboot, and its record says stage verify, kind
    // mismatch, verified "no".
    EXPECT_EQ(HostSent().find("reboot"), std::string::npos);
    EXPECT_EQ(sim->Download().reboots, 0);
    auto records = AllRecords(DefaultRecordsPath());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stage, "verify");
    EXPECT_EQ(records[0].kind, "mismatch");
    EXPECT_EQ(records[0].verified, "no");
}

TEST_F(CliTest, TwoReceiversInARow) {
    SimOptions options;
    // After its reboot the simulator becomes a new receiver with the original flash, so a second
    // receiver can be loaded.
    options.freshAfterReboot = true;
    Receiver(options);
    auto start = Clock::now();
    Outcome outcome = Download("allcode", {"--receivers", "2"});
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(sim->Download().burns, 2);
    EXPECT_TRUE(RebootedTimes(*sim, 2));
    EXPECT_NE(outcome.errors.find("Receiver 2: loaded and burned"), std::string::npos);
    // The gap between the reboot and the next knock must be at least 6000 ms.
    auto gap = KnockAfterReboot(*sim);
    ASSERT_TRUE(gap.has_value());
    EXPECT_GE(*gap, 6000ms) << "the full pause between receivers";
    EXPECT_GE(Clock::now() - start, 6s);
}

TEST_F(CliTest, UploadNeverReplacesAFileUnasked) {
    SimOptions options;
    // A 64 KiB flash keeps the upload short.
    options.flash = FlashOf(Release(0, true), 64 * 1024);
    Receiver(options);
    std::string output = files.Write("kept.bin", std::vector<uint8_t>(100, 0x5A));
    // An existing output file without --overwrite is a usage error with exit 2; the file keeps its
    // 100 bytes and nothing reaches the receiver.
    Outcome refused = RunCli({"upload", "--port", sim->SlavePath(), "--output", output});
    EXPECT_EQ(refused.status, 2) << refused.errors;
    EXPECT_NE(refused.errors.find("--overwrite"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(output), 100u) << "the file is untouched";
    EXPECT_TRUE(HostSent().empty());
    Outcome replaced =
        RunCli({"upload", "--port", sim->SlavePath(), "--output", output, "--overwrite"});
    EXPECT_EQ(replaced.status, 0) << replaced.errors;
    // With --overwrite the file is replaced by the whole 64 KiB flash.
    EXPECT_EQ(std::filesystem::file_size(output), 64u * 1024);
}

TEST_F(CliTest, UploadWritesTheWholeFlash) {
    SimOptions options;
    options.flash = FlashOf(Release(0, true), 256 * 1024);
    Receiver(options);
    std::string output = files.Path("dump.bin");
    Outcome outcome = RunCli({"upload", "--port", sim->SlavePath(), "--output", output, "--trace",
                              files.Path("trace.txt")});
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_NE(outcome.errors.find("Start Dumping Flash\n"), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.errors.find("Start downloading"), std::string::npos);
    std::ifstream in(output, std::ios::binary);
    std::vector<uint8_t> dumped(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(dumped == sim->Flash());
    std::ifstream trace(files.Path("trace.txt"));
    std::string first;
    std::getline(trace, first);
    // The trace's first line shows the host sending 'c', byte 0x63.
    EXPECT_NE(first.find("host> 63  |c|"), std::string::npos) << first;
}

TEST_F(CliTest, UploadOfABlockThatNeverComesWholeGivesUpWithAMessage) {
    SimOptions options;
    options.flash = FlashOf(Release(0, true), 64 * 1024);
    // Block 5 never arrives whole; the upload gives up after 16 tries with exit 1 and the same
    // message in the summary.
    options.dump.badBlock = 5;
    Receiver(options);
    Outcome outcome =
        RunCli({"upload", "--port", sim->SlavePath(), "--output", files.Path("dump.bin")});
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find("Dump flash error, block 5 failed 16 times!"), std::string::npos)
        << outcome.errors;
    EXPECT_NE(outcome.errors.find(
                  "Receiver 1: failed (dump: Dump flash error, block 5 failed 16 times!)"),
              std::string::npos)
        << outcome.errors;
}

TEST_F(CliTest, ImageWithALargerBootSlotIsRefusedBeforeAnythingIsLaidOut) {
    SimOptions options;
    options.flashType = 1;  // 512 KiB
    auto receiver = Release(0);
    // The receiver's boot block ends at 0x4000 and the image's at 0x8000, in a 512 KiB flash.
    receiver[0].nextOffset = 0x4000;
    options.flash = FlashOf(receiver, 0x80000);
    Receiver(options);
    // Behind the receiver's boot block the image's blocks would end at the flash's last byte;
    // behind the image's own larger boot slot, where "address" starts them, they run past it.
    auto chunks = Release(1);
    chunks[0].nextOffset = 0x8000;
    chunks[1].nextOffset = 0x80000 - 0x4000 - (112 + 1000 + 16);
    image = files.Write("large-boot.bin", chunks);
    // Refused at the receiver information stage: "version" was sent, "address" never was, and the
    // flash is unchanged.
    Outcome outcome = Download("allcode");
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find("failed (receiver information: The new layout runs past the "
                                  "flash's end.)"),
              std::string::npos)
        << outcome.errors;
    EXPECT_NE(HostSent().find("version\r"), std::string::npos);
    EXPECT_EQ(HostSent().find("address"), std::string::npos) << "no layout was begun";
    EXPECT_EQ(sim->Download().burns, 0);
    EXPECT_TRUE(sim->Flash() == options.flash);
}

TEST_F(CliTest, FailuresGiveTheirMessageAndExitOne) {
    struct Case {
        const char* what;
        void (*set)(SimOptions&);
        const char* message;
    } cases[] = {
        {"unknown flash type", [](SimOptions& o) { o.flashType = 17; }, "STB flash type unknown"},
        {"burn error", [](SimOptions& o) { o.download.burnScript = {"E:0A1B2C\r"}; },
         "Burn Flash error, error address:0A1B2C"},
        {"differing block lists, answered No",
         [](SimOptions& o) {
             auto chunks = Release(0, true);
             // Block 2 resized to 2000 bytes makes the receiver's block list differ from the
             // image's; with standard input on /dev/null the question is answered no.
             chunks[2].data.resize(2000);
             o.flash = FlashOf(chunks);
         },
         "Block list not match, upgrade all code is suggested.\nAre you sure to continue?\nno"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimOptions options;
        c.set(options);
        Receiver(options);
        // Type A loads one block, so the block lists are compared.
        Outcome outcome = Download("A");
        EXPECT_EQ(outcome.status, 1) << outcome.errors;
        EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
        EXPECT_NE(outcome.errors.find("Receiver 1: failed"), std::string::npos);
    }
}

TEST_F(CliTest, FailuresBeforeAnyReceiver) {
    Receiver();
    Outcome noPort =
        RunCli({"download", "--port", "/dev/no-such-port", "--image", image, "--type", "allcode"});
    EXPECT_EQ(noPort.status, 1);
    EXPECT_NE(noPort.errors.find("Can not open serial port!\n  /dev/no-such-port: no such device"),
              std::string::npos)
        << noPort.errors;

    // 300 bytes of 0x11 is not an image: the download refuses it, and info on it also exits 1.
    std::string broken = files.Write("broken.bin", std::vector<uint8_t>(300, 0x11));
    Outcome refused =
        RunCli({"download", "--port", sim->SlavePath(), "--image", broken, "--type", "allcode"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("File format illegal, please check it!"), std::string::npos);

    Outcome info = RunCli({"info", broken});
    EXPECT_EQ(info.status, 1);
    Outcome cannotCreate =
        RunCli({"upload", "--port", sim->SlavePath(), "--output", "/nonexistent/dir/dump.bin"});
    EXPECT_EQ(cannotCreate.status, 1);
    EXPECT_NE(cannotCreate.errors.find("Can not open file!"), std::string::npos);
}

TEST_F(CliTest, UsageErrorsExitTwo) {
    Receiver();
    struct Case {
        std::vector<std::string> arguments;
    } cases[] = {
        {{"download", "--port", "COM1", "--image", "x.bin"}},  // no --type
        {{"download", "--port", "COM0", "--image", "x.bin", "--type", "allcode"}},
        {{"download", "--port", "ttyUSB0", "--image", "x.bin", "--type", "allcode"}},
        {{"upload", "--port", "COM1"}},
        {{"info"}},
        {{"frobnicate"}},
        {{"download", "--port", "COM1", "--image", "x", "--type", "a", "--yes", "--no"}},
        {{"download", "--port", "COM1", "--image", "x", "--type", "a", "--records", "r.sqlite",
          "--no-records"}},
        {{"records", "--csv", "--json"}},
        {{"records", "--result", "burned"}},
        {{"records", "--since", "yesterday"}},
        {{"download", "--port", "COM1", "--image", "x", "--type", "a", "--verify", "--verify-every",
          "2"}},
        {{"download", "--port", "COM1", "--image", "x", "--type", "a", "--verify-every", "0"}},
        {{"upload", "--port", "COM1", "--output", "x.bin", "--verify"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunCli(c.arguments).status, 2) << c.arguments[0] << " " << c.arguments.size();
    }
    // An unknown type is a usage error whose message lists the choices.
    Outcome unknownType = Download("no such block");
    EXPECT_EQ(unknownType.status, 2);
    EXPECT_NE(unknownType.errors.find("allcode + bootloader"), std::string::npos)
        << "the choices are listed";
    EXPECT_EQ(RunCli({"download", "--help"}).status, 0);
}

TEST_F(CliTest, CtrlCDuringATransferTellsTheReceiverAndExits130) {
    SimOptions options;
    options.baud = 115200;  // slow enough to be caught in the middle
    Receiver(options);
    std::vector<std::string> arguments = {"download", "--port", sim->SlavePath(), "--image",
                                          image,      "--type", "allcode"};
    // SIGINT once two frames are accepted: exit 130, the receiver abandons the transfer once and
    // burns nothing.
    Outcome outcome = RunCli(arguments, 60s, [this](pid_t pid, const ErrorsSoFar&) {
        sim->WaitUntil([this] { return sim->Download().framesAccepted >= 2; }, 30s);
        kill(pid, SIGINT);
    });
    EXPECT_NE(outcome.errors.find("Interrupted."), std::string::npos);
    EXPECT_EQ(outcome.status, 130) << outcome.errors;
    EXPECT_TRUE(sim->WaitUntil([this] { return sim->Download().abandoned == 1; }, 5s))
        << outcome.errors;
    EXPECT_EQ(sim->Download().burns, 0);
}

// Ctrl-C at each step of a download: the exit status, the receiver's last word ("TIXE_DMC"
// exactly when it is in a transfer), nothing burned, and what the operator is told.
TEST_F(CliTest, CtrlCAtEachStep) {
    struct Case {
        const char* step;
        void (*set)(SimOptions&);
        bool terminal;
        bool marker;
    } cases[] = {
        {"port test", [](SimOptions& o) { o.startOff = true; }, false, false},
        {"receiver information", [](SimOptions&) {}, false, false},
        {"block-list question",
         [](SimOptions& o) {
             auto chunks = Release(0, true);
             chunks[2].data.resize(2000);
             o.flash = FlashOf(chunks);
         },
         true, false},
        {"transfer accepted, no frame yet", [](SimOptions&) {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        SimOptions options;
        options.baud = 115200;
        c.set(options);
        Receiver(options);
        const std::string step = c.step;
        std::vector<std::string> arguments = {
            "download", "--port", sim->SlavePath(), "--image", image, "--type", "A"};
        // Captured by reference and reset just before SIGINT, so the check below measures only the
        // time from the signal to the exit.
        auto sent = Clock::now();
        Outcome outcome = RunCli(
            arguments, 60s,
            [&](pid_t pid, const ErrorsSoFar& errors) {
                if (step == "port test") {
                    // The run is in the port test once the receiver has seen at least one 'c'.
                    sim->WaitUntil([&] { return sim->CountFromHost('c') >= 1; }, 30s);
                } else if (step == "receiver information") {
                    sim->WaitUntil(
                        [&] { return HostSent().find("version\r") != std::string::npos; }, 30s);
                } else if (step == "block-list question") {
                    errors.WaitFor("[y/N] ");
                } else {
                    sim->WaitUntil(
                        [&] {
                            // Any command starting with "transfer" means the transfer was
                            // accepted.
                            for (const auto& command : sim->Download().Commands())
                                if (command.rfind("transfer", 0) == 0) return true;
                            return false;
                        },
                        30s);
                }
                sent = Clock::now();
                kill(pid, SIGINT);
            },
            c.terminal);
        EXPECT_EQ(outcome.status, 130) << outcome.errors;
        EXPECT_LT(Clock::now() - sent, 5s) << "Ctrl-C is not left waiting";
        EXPECT_NE(outcome.errors.find("Interrupted."), std::string::npos) << outcome.errors;
        EXPECT_EQ(sim->Download().burns, 0);
        if (c.marker) {
            EXPECT_TRUE(sim->WaitUntil([&] { return sim->Download().abandoned == 1; }, 5s));
            std::string host = HostSent();
            // The marker is the last eight bytes the host sent.
            EXPECT_EQ(host.substr(host.size() - 8), "TIXE_DMC");
        } else {
            EXPECT_EQ(HostSent().find("TIXE_DMC"), std::string::npos);
        }
        if (step == "block-list question") {
            // After Ctrl-C at the question nothing more is sent, "address" least of all.
            EXPECT_EQ(HostSent().find("address"), std::string::npos) << "nothing sent after it";
        }
    }
}

TEST_F(CliTest, CtrlCDuringTheBurnLetsItFinishAndReboots) {
    Receiver(LongBurn());
    std::vector<std::string> arguments = {"download", "--port",  sim->SlavePath(), "--image", image,
                                          "--type",   "allcode", "--receivers",    "0"};
    Outcome outcome = RunCli(arguments, 60s, [](pid_t pid, const ErrorsSoFar& errors) {
        // SIGINT once the burn starts: the burn completes, the receiver reboots, the record says
        // loaded and burned, and the exit is still 130.
        errors.WaitFor("Start burning. DO NOT power off!");
        kill(pid, SIGINT);
    });
    EXPECT_EQ(outcome.status, 130) << outcome.errors;
    EXPECT_NE(outcome.errors.find("the burn is completing"), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.errors.find("Burn flash failed"), std::string::npos);
    EXPECT_EQ(sim->Download().burns, 1);
    EXPECT_TRUE(RebootedTimes(*sim, 1));
    EXPECT_NE(outcome.errors.find("Receiver 1: loaded and burned"), std::string::npos);
}

TEST_F(CliTest, SecondCtrlCLeavesTheBurnRunning) {
    Receiver(LongBurn());
    std::vector<std::string> arguments = {"download", "--port", sim->SlavePath(), "--image",
                                          image,      "--type", "allcode"};
    Outcome outcome = RunCli(arguments, 60s, [](pid_t pid, const ErrorsSoFar& errors) {
        errors.WaitFor("Start burning. DO NOT power off!");
        kill(pid, SIGINT);
        // A second SIGINT while the burn completes leaves it running, so the receiver is never
        // rebooted.
        errors.WaitFor("the burn is completing");
        kill(pid, SIGINT);
    });
    EXPECT_EQ(outcome.status, 130) << outcome.errors;
    EXPECT_NE(outcome.errors.find("the receiver's burn was left running"), std::string::npos)
        << outcome.errors;
    EXPECT_EQ(outcome.errors.find("Burn flash failed"), std::string::npos);
    EXPECT_EQ(sim->Download().reboots, 0);
}

TEST_F(CliTest, CtrlCInThePauseBetweenReceivers) {
    SimOptions options;
    options.freshAfterReboot = true;
    Receiver(options);
    auto sent = Clock::now();
    Outcome outcome = RunCli({"download", "--port", sim->SlavePath(), "--image", image, "--type",
                              "allcode", "--receivers", "2"},
                             60s, [&](pid_t pid, const ErrorsSoFar& errors) {
                                 // SIGINT in the pause: the exit comes within 2 s and the second
                                 // receiver is never handshaken.
                                 errors.WaitFor("Waiting for the next receiver");
                                 sent = Clock::now();
                                 kill(pid, SIGINT);
                             });
    EXPECT_EQ(outcome.status, 130) << outcome.errors;
    EXPECT_LT(Clock::now() - sent, 2s) << "the pause does not hold Ctrl-C";
    EXPECT_EQ(sim->Comtest().handshakes, 1);
    EXPECT_NE(outcome.errors.find("Interrupted."), std::string::npos);
}

TEST_F(CliTest, ReceiverPulledMidTransferEndsInExitOne) {
    SimOptions options;
    // From frame 2 the receiver stops answering; the run ends with exit 1 within 30 s.
    options.download.silentFromFrame = 2;
    Receiver(options);
    auto start = Clock::now();
    Outcome outcome = Download("allcode");
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_LT(Clock::now() - start, 30s);
    EXPECT_NE(outcome.errors.find("Transfer data failed."), std::string::npos);
}

TEST_F(CliTest, InfoListsTheBlocksAndTheUpgradeTypes) {
    // info needs no receiver, only the image file.
    image = files.Write("image.bin", Release(1, true));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The table goes to standard output, for scripts.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl(KEYUPGRADE_CLI, KEYUPGRADE_CLI, "info", image.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS is read without WIFEXITED; a child killed by a signal would give a meaningless
    // status.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(text.find("0x21DE0001"), std::string::npos) << text;
    EXPECT_NE(text.find("  0  allcode\n  1  A\n  2  B\n  3  allcode + bootloader\n"),
              std::string::npos)
        << text;
}

// Each way a receiver's run ends leaves its record in the default file, and the records
// command lists them.
TEST_F(CliTest, EveryEndIsRecordedAndListed) {
    // Four ends into the default records file in turn: a load, a burn error, an interrupted
    // transfer and an upload.
    Receiver();
    EXPECT_EQ(Download("allcode").status, 0);
    SimOptions burnError;
    burnError.download.burnScript = {"E:0A1B2C\r"};
    Receiver(burnError);
    EXPECT_EQ(Download("allcode").status, 1);
    SimOptions lineSpeed;
    lineSpeed.baud = 115200;
    Receiver(lineSpeed);
    Outcome interrupted =
        RunCli({"download", "--port", sim->SlavePath(), "--image", image, "--type", "allcode"}, 60s,
               [this](pid_t pid, const ErrorsSoFar&) {
                   sim->WaitUntil([this] { return sim->Download().framesAccepted >= 2; }, 30s);
                   kill(pid, SIGINT);
               });
    EXPECT_EQ(interrupted.status, 130) << interrupted.errors;
    SimOptions small;
    small.flash = FlashOf(Release(0, true), 64 * 1024);
    Receiver(small);
    const std::string dump = files.Path("dump.bin");
    EXPECT_EQ(RunCli({"upload", "--port", sim->SlavePath(), "--output", dump}).status, 0);

    auto records = AllRecords(DefaultRecordsPath());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].result, "loaded");
    EXPECT_EQ(records[0].image, image);
    // The kind is empty for both successes.
    const char* const kinds[] = {"", "refused", "interrupted", ""};
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].kind, kinds[i]) << i;
    EXPECT_EQ(records[1].result, "failed");
    EXPECT_EQ(records[1].stage, "burn");
    EXPECT_EQ(records[1].message, "Burn Flash error, error address:0A1B2C");
    EXPECT_EQ(records[2].result, "cancelled");
    EXPECT_EQ(records[2].stage, "download");
    EXPECT_EQ(records[2].message, "Interrupted.");
    EXPECT_GT(records[2].bytesSent, 0);
    EXPECT_EQ(records[3].result, "dumped");
    EXPECT_EQ(records[3].mode, "upload");
    EXPECT_EQ(records[3].output, dump);

    int status = -1;
    // A header and one line per record, each equal to CsvLine of the stored record.
    auto csv = Lines(CliOutput({"records", "--csv"}, status));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(csv.size(), 5u);
    EXPECT_EQ(csv[0] + "\n", CsvHeader());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(csv[i + 1] + "\n", CsvLine(records[i]));
    // The failed filter keeps only the burn error, printed as one JSON line.
    auto failed = Lines(CliOutput({"records", "--result", "failed", "--json"}, status));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0] + "\n", JsonLine(records[1]));
    // A header line and four rows; row 2 is the burn error, shown with its stage and message.
    auto table = Lines(CliOutput({"records", "--records", DefaultRecordsPath()}, status));
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0].rfind("started ", 0), 0u) << table[0];
    EXPECT_NE(table[2].find("burn: Burn Flash error, error address:0A1B2C"), std::string::npos);
}

// The records command's three forms, with and without filters, as keyupgrade printed them when
// it held every record at once: the table as tests/records/listing*.txt keep it, its columns as
// wide as their widest cell; CSV and JSON Lines as the records read whole make them, whatever
// fields a record has.
TEST_F(CliTest, RecordsAreListedAsBefore) {
    // The sample records are written straight into the store, then the store is closed at the end
    // of the block.
    const std::string records = files.Path("records.sqlite");
    {
        RecordStore store(records);
        ASSERT_EQ(store.Open(), RecordStore::Status::Ready) << store.Problem();
        for (const ReceiverRecord& record : SampleRecords())
            ASSERT_EQ(store.Write(record), "");
    }
    // Builds the expected CSV or JSON from the records RecordStore::Read returns for the filter,
    // so the command line's output must match the records read whole.
    const auto whole = [&](const RecordFilter& filter, bool csv) {
        std::vector<ReceiverRecord> read;
        std::string problem;
        EXPECT_TRUE(RecordStore::Read(records, filter, read, problem)) << problem;
        std::string text = csv ? CsvHeader() : "";
        for (const ReceiverRecord& record : read)
            text += csv ? CsvLine(record) : JsonLine(record);
        return text;
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {{}, FileText(std::string(KEYUPGRADE_TEST_RECORDS) + "/listing.txt")},
        {{"--port", "COM2", "--result", "failed"},
         FileText(std::string(KEYUPGRADE_TEST_RECORDS) + "/listing-com2-failed.txt")},
        {{"--port", "/dev/ttyUSB0"},
         FileText(std::string(KEYUPGRADE_TEST_RECORDS) + "/listing-ttyusb0.txt")},
        {{"--csv"}, whole({}, true)},
        {{"--json"}, whole({}, false)},
        {{"--since", "2024-05-02T08:00", "--csv"}, whole({"2024-05-02T08:00", "", ""}, true)},
        {{"--result", "dumped", "--json"}, whole({"", "", "dumped"}, false)},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"records", "--records", records};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Traced by the first extra argument, or "table" when there is none.
        SCOPED_TRACE(arguments.size() > 3 ? arguments[3] : "table");
        int status = -1;
        EXPECT_EQ(CliOutput(arguments, status), c.expected);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(std::count(cases[3].expected.begin(), cases[3].expected.end(), '\n'), 8)
        << "a header, six records, one with a line break in a quoted cell";
}

// SIGKILL during the second receiver's run: no cleanup runs, yet the first record is kept, the
// database passes its integrity check and opens again.
TEST_F(CliTest, KilledDuringTheSecondReceiverKeepsTheFirstRecord) {
    SimOptions options;
    options.freshAfterReboot = true;
    Receiver(options);
    const std::string records = files.Path("records.sqlite");
    Outcome outcome =
        RunCli({"download", "--port", sim->SlavePath(), "--image", image, "--type", "allcode",
                "--receivers", "2", "--records", records},
               60s, [this](pid_t pid, const ErrorsSoFar& errors) {
                   errors.WaitFor("Receiver 1: loaded and burned");
                   sim->WaitUntil([this] { return sim->Comtest().handshakes >= 2; }, 30s);
                   kill(pid, SIGKILL);
               });
    // -1 because the process was killed, not exited.
    EXPECT_EQ(outcome.status, -1) << outcome.errors;
    EXPECT_EQ(sim->Download().burns, 1);
    auto kept = AllRecords(records);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].result, "loaded");
    EXPECT_EQ(SqliteAnswer(records, "PRAGMA integrity_check"), "ok");
    RecordStore again(records);
    EXPECT_EQ(again.Open(), RecordStore::Status::Ready) << again.Problem();
}

// Four receivers and four command lines at once, all writing to one records file.
TEST_F(CliTest, FourPortsWritingToOneFileLoseNoRecord) {
    image = files.Write("image.bin", Release(1, true));
    const std::string records = files.Path("records.sqlite");
    std::vector<std::unique_ptr<ReceiverSim>> receivers;
    std::vector<std::future<Outcome>> runs;
    for (int i = 0; i < 4; ++i) {
        SimOptions options;
        options.flash = FlashOf(Release(0, true));
        receivers.push_back(std::make_unique<ReceiverSim>(options));
        ASSERT_TRUE(receivers.back()->Start());
    }
    for (const auto& receiver : receivers) {
        // The port is copied into each task; image and records are shared by reference and outlive
        // the tasks, which are all joined in the loop below.
        runs.push_back(std::async(std::launch::async, [&, port = receiver->SlavePath()] {
            return RunCli({"download", "--port", port, "--image", image, "--type", "allcode",
                           "--records", records},
                          120s);
        }));
    }
    for (auto& done : runs) {
        Outcome outcome = done.get();
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        // No record write was refused under the shared file, so no warning was printed.
        EXPECT_EQ(outcome.errors.find("Warning"), std::string::npos) << outcome.errors;
    }
    auto kept = AllRecords(records);
    ASSERT_EQ(kept.size(), 4u);
    for (const auto& receiver : receivers) {
        // Each port has exactly one loaded record.
        EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                                [&](const ReceiverRecord& record) {
                                    return record.port == receiver->SlavePath() &&
                                           record.result == "loaded";
                                }),
                  1);
    }
}

// A records file the tool cannot use stops the run before the receiver is touched, and stays
// as it was; --no-records runs without it.
TEST_F(CliTest, ARecordsFileThatIsNotOneIsRefusedAndLeftAlone) {
    // Each refused file is made at the default path: download and upload exit 2 naming the path
    // and --no-records, no dump is made, nothing is sent, and the records command exits 1; with
    // --no-records the load goes on and the file's bytes stay the same.
    const std::string records = DefaultRecordsPath();
    std::filesystem::create_directories(std::filesystem::path(records).parent_path());
    for (const RefusedFile& file : RefusedFiles()) {
        SCOPED_TRACE(file.what);
        // Removed first so each case starts from its own file.
        std::filesystem::remove(records);
        file.make(records);
        const std::string before = FileText(records);
        Receiver();
        Outcome refused = Download("allcode");
        EXPECT_EQ(refused.status, 2) << refused.errors;
        EXPECT_NE(refused.errors.find(records), std::string::npos) << refused.errors;
        EXPECT_NE(refused.errors.find("--no-records"), std::string::npos) << refused.errors;
        const std::string dump = files.Path("dump.bin");
        EXPECT_EQ(RunCli({"upload", "--port", sim->SlavePath(), "--output", dump}).status, 2);
        EXPECT_FALSE(std::filesystem::exists(dump)) << "no dump file is made";
        EXPECT_TRUE(HostSent().empty()) << "the receiver is not touched";
        int status = 0;
        CliOutput({"records"}, status);
        EXPECT_EQ(status, 1);

        Outcome without = Download("allcode", {"--no-records"});
        EXPECT_EQ(without.status, 0) << without.errors;
        EXPECT_EQ(sim->Download().burns, 1);
        EXPECT_EQ(FileText(records), before) << "the file is never touched";
    }
}

TEST_F(CliTest, ARecordThatCannotBeWrittenIsAWarningAndTheLoadGoesOn) {
    Receiver();
    const std::string folder = files.Path("read-only");
    std::filesystem::create_directory(folder);
    // The folder is made read-only, and asOperator drops root's right to write past that, so the
    // record cannot be created; the mode is restored after the run.
    chmod(folder.c_str(), 0555);
    Outcome outcome = RunCli({"download", "--port", sim->SlavePath(), "--image", image, "--type",
                              "allcode", "--records", folder + "/records.sqlite"},
                             60s, {}, false, true);
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(sim->Download().burns, 1);
    EXPECT_NE(outcome.errors.find("Receiver 1: loaded and burned"), std::string::npos);
    EXPECT_NE(outcome.errors.find("Warning: The receiver's record could not be written: " + folder),
              std::string::npos)
        << outcome.errors;
    // The load succeeded with a warning and no records file was left in the folder.
    EXPECT_FALSE(std::filesystem::exists(folder + "/records.sqlite"));
}

}  // namespace
