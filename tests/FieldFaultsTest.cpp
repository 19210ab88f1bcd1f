// The faults of a real bench, met by the command line as an operator runs it: an image copied
// over while a receiver loads, a cable pulled during a dump that replaces a good one, a log
// reader that goes away, a port another program holds, an image no receiver can take.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>

#include "image/BlockCrc.h"
#include "tests/CliRunner.h"
#include "tests/ReceiverSupport.h"
#include "tests/RecordSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class FieldFaultsTest : public ReceiverTest {
  protected:
    std::string records = files.Path("records.sqlite");

    // Every run's records go to the test's own folder, never to the user's.
    void SetUp() override { setenv("XDG_DATA_HOME", files.Path("data").c_str(), 1); }

    void Receiver(SimOptions options = {}) {
        if (options.flash.empty()) options.flash = FlashOf(Release(0, true));
        sim = std::make_unique<ReceiverSim>(std::move(options));
        ASSERT_TRUE(sim->Start());
    }
    std::vector<std::string> Load(const std::string& image, const std::string& type = "allcode") {
        return {"download", "--port", sim->SlavePath(), "--image", image,
                "--type",   type,     "--records",      records};
    }
};

// The image is read once, when it is accepted: a new build copied onto its path (in place, or
// moved over it) while block 1 is on the line changes nothing the receiver gets, and the
// record names the bytes that were sent.
TEST_F(FieldFaultsTest, AnImageReplacedMidLoadIsNeverMixedIntoTheReceiver) {
    const std::vector<uint8_t> accepted = BuildImage(Release(1, true));
    // The receiver as a load of the untouched image leaves it.
    SimOptions reference;
    reference.flash = FlashOf(Release(0, true));
    ReceiverSim untouched(reference);
    ASSERT_TRUE(untouched.Start());
    const std::string original = files.Write("original.bin", Release(1, true));
    ASSERT_EQ(RunCli({"download", "--port", untouched.SlavePath(), "--image", original, "--type",
                      "allcode", "--no-records"})
                  .status,
              0);

    for (const std::string how : {"cp", "mv"}) {
        SCOPED_TRACE(how);
        fs::remove(records);
        SimOptions options;
        options.baud = 115200;
        Receiver(options);
        const std::string image = files.Write("image.bin", Release(1, true));
        Outcome outcome = RunCli(Load(image), 60s, [&](pid_t, const ErrorsSoFar&) {
            sim->WaitUntil([this] { return sim->Download().framesAccepted >= 1; }, 30s);
            const std::vector<uint8_t> newer = BuildImage(Release(2, true));
            if (how == "cp") {
                std::ofstream(image, std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(newer.data()),
                           static_cast<std::streamsize>(newer.size()));
            } else {
                files.Write("newer.bin", newer);
                fs::rename(files.Path("newer.bin"), image);
            }
        });
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        EXPECT_EQ(sim->Download().burns, 1);
        EXPECT_TRUE(sim->Flash() == untouched.Flash()) << "the accepted image, whole";
        auto kept = AllRecords(records);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].result, "loaded");
        EXPECT_EQ(kept[0].imageCrc, CrcText(BlockCrc(kCrcStart, accepted.data(),
                                                     static_cast<int32_t>(accepted.size()))));
        EXPECT_EQ(kept[0].imageSize, static_cast<int64_t>(accepted.size()));
    }
}

// A dump that replaces a good one is written beside it: a cable pulled at block 20 leaves the
// good dump as it was, and no part of the new one behind.
TEST_F(FieldFaultsTest, AReplacingDumpCutShortLeavesTheGoodDumpAlone) {
    const std::string output = files.Path("flash.bin");
    const std::vector<uint8_t> good(4096, 0xA5);
    files.Write("flash.bin", good);
    SimOptions options;
    options.baud = 115200;
    std::vector<uint8_t> flash(64 * 1024);
    for (size_t i = 0; i < flash.size(); ++i)
        flash[i] = static_cast<uint8_t>(i * 7 + 3);
    options.flash = flash;
    Receiver(options);
    Outcome outcome =
        RunCli({"upload", "--port", sim->SlavePath(), "--output", output, "--overwrite",
                "--records", records},
               60s, [this](pid_t, const ErrorsSoFar&) {
                   sim->WaitUntil([this] { return sim->Dump().packetsSent >= 20; }, 30s);
                   sim->Unplug();
               });
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find("The serial port went away: check the cable or adapter"),
              std::string::npos)
        << outcome.errors;
    EXPECT_NE(outcome.errors.find("Nothing was saved: " + output + " is as it was."),
              std::string::npos)
        << outcome.errors;
    EXPECT_EQ(FileBytes(output), good);
    EXPECT_FALSE(fs::exists(output + ".part"));
    auto kept = AllRecords(records);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].result, "failed");
    EXPECT_EQ(kept[0].stage, "dump");

    // The next try, the receiver switched off and on, replaces the file whole.
    Receiver(options);
    outcome = RunCli(
        {"upload", "--port", sim->SlavePath(), "--output", output, "--overwrite", "--no-records"});
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(FileBytes(output), flash);
    EXPECT_FALSE(fs::exists(output + ".part"));
}

// `keyupgrade-cli ... 2>&1 | tee log` with the reader gone: the load goes on to its end and
// its record.
TEST_F(FieldFaultsTest, AClosedLogPipeNeverStopsALoad) {
    SimOptions options;
    options.baud = 115200;
    Receiver(options);
    const std::string image = files.Write("image.bin", Release(1, true));
    std::vector<std::string> arguments = Load(image);
    std::string program = KEYUPGRADE_CLI;
    std::vector<char*> argv = {program.data()};
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        dup2(pipeFds[1], STDOUT_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    // The reader goes once the data is on its way.
    sim->WaitUntil([this] { return sim->Download().framesAccepted >= 1; }, 30s);
    close(pipeFds[0]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the load did not end";
        }
        sim->WaitUntil([] { return false; }, 50ms);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(sim->Download().burns, 1);
    EXPECT_TRUE(RebootedTimes(*sim, 1));
    auto kept = AllRecords(records);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].result, "loaded");
}

// Two programs never share a receiver, even when this one runs as root: a port held in the
// kernel's exclusive mode, or locked the way Linux serial programs lock one, is busy.
TEST_F(FieldFaultsTest, APortAnotherProgramHoldsIsBusyEvenForRoot) {
    Receiver();
    const std::string image = files.Write("image.bin", Release(1, true));
    {
        const int held = open(sim->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(ioctl(held, TIOCEXCL), 0);
        Outcome outcome = RunCli(Load(image));
        ioctl(held, TIOCNXCL);
        close(held);
        EXPECT_EQ(outcome.status, 1) << outcome.errors;
        EXPECT_NE(outcome.errors.find("busy with another program"), std::string::npos)
            << outcome.errors;
        EXPECT_EQ(sim->LineTranscript().Bytes(Transcript::Direction::FromHost).size(), 0u);
    }
    std::string name = sim->SlavePath().substr(std::string("/dev/").size());  // "pts/3"
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string lock = "/run/lock/LCK.." + name;
    {
        std::ofstream file(lock);
        if (!file) GTEST_SKIP() << "no lock folder to write in here";
        file << std::setw(10) << getpid() << "\n";
    }
    Outcome outcome = RunCli(Load(image));
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_NE(
        outcome.errors.find("busy with another program (pid " + std::to_string(getpid()) + ")"),
        std::string::npos)
        << outcome.errors;
    EXPECT_TRUE(fs::exists(lock)) << "another program's lock is left to it";

    // A lock whose program is gone is taken over, and given back at the end.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    std::ofstream(lock, std::ios::trunc) << std::setw(10) << gone << "\n";
    outcome = RunCli(Load(image));
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_FALSE(fs::exists(lock));
}

// No receiver's flash holds more than 2 MiB: a larger image is refused at once, before it is
// read; a whole image larger than this receiver's flash before anything is sent to it.
TEST_F(FieldFaultsTest, AnImageNoFlashCanHoldIsRefusedBeforeItIsSent) {
    const std::string huge = files.Path("huge.bin");
    std::ofstream(huge, std::ios::binary).close();
    fs::resize_file(huge, 0x80000000);  // sparse
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome = RunCli({"info", huge});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.errors.find("the file is larger than any receiver's flash (2048 KiB)"),
              std::string::npos)
        << outcome.errors;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // A 512 KiB receiver and an image of about 600 KiB.
    std::vector<ImageChunk> big = {Chunk(kBootId, "boot", 500), Chunk(kIdA, "A", 600 * 1024)};
    SimOptions options;
    options.flash = FlashOf(Release(0), 0x80000);
    options.flashType = 1;
    Receiver(options);
    const std::string image = files.Write("big.bin", big);
    outcome = RunCli(Load(image, "allcode + bootloader"));
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find("The image is larger than the STB flash"), std::string::npos)
        << outcome.errors;
    EXPECT_TRUE(sim->Download().Commands().empty()) << "nothing was sent to be burned";
}

}  // namespace
