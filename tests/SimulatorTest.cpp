/*
 * Runs SerialPort against ReceiverSim's pseudo-terminal to check the simulated receiver's echo and
 * power behaviour, its line pacing, its transcript file and port link, and that it stops promptly.
 * LinePacer's timing rules are also checked directly on a fixed clock. Here kTestPoll makes each
 * poll 2 us, so 20000 polls are 40 ms and 50000 are 100 ms.
 */
#include "sim/ReceiverSim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/SerialPort.h"
#include "sim/LinePacer.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::nanoseconds kTestPoll{2000};

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(Simulator, EchoesConsoleTextAndIgnoresALoneCarriageReturn) {
    ReceiverSim sim;
    ASSERT_TRUE(sim.Start());
    SerialPort port{kTestPoll};
    ASSERT_EQ(port.Open(sim.SlavePath(), 115200), 1);
    EXPECT_EQ(port.Write("\r", 1), 1);
    EXPECT_EQ(port.SendEchoed("hello", 5, 50000), 1);
    char extra[4];
    // The lone carriage return must get no reply within 40 ms, while "hello" is echoed byte for
    // byte.
    EXPECT_EQ(port.ReadCounted(extra, 1, 20000), 0) << "no answer to the lone \\r";
    // The transcript of what went to the host holds only the echo of "hello", with nothing for the
    // carriage return.
    EXPECT_EQ(Text(sim.LineTranscript().Bytes(Transcript::Direction::ToHost)), "hello");
}

TEST(Simulator, OffReceiverHearsNothingUntilSwitchedOn) {
    SimOptions options;
    options.startOff = true;
    ReceiverSim sim(options);
    ASSERT_TRUE(sim.Start());
    SerialPort port{kTestPoll};
    ASSERT_EQ(port.Open(sim.SlavePath(), 115200), 1);
    // A receiver that starts off does not echo, so the send fails within 40 ms; after PowerOn the
    // same send succeeds.
    EXPECT_EQ(port.SendEchoed("c", 1, 20000), 0);
    sim.PowerOn();
    EXPECT_EQ(port.SendEchoed("c", 1, 50000), 1);
}

TEST(Simulator, PowerOnDelayKeepsItSilentForAWhile) {
    SimOptions options;
    options.powerOnDelay = 300ms;
    ReceiverSim sim(options);
    ASSERT_TRUE(sim.Start());
    SerialPort port{kTestPoll};
    ASSERT_EQ(port.Open(sim.SlavePath(), 115200), 1);
    EXPECT_EQ(port.SendEchoed("x", 1, 20000), 0);
    std::this_thread::sleep_for(350ms);
    // The sleep of 350 ms outlasts the 300 ms power-on delay, so the receiver answers.
    EXPECT_EQ(port.SendEchoed("x", 1, 50000), 1);
}

TEST(Simulator, PacedLineTakesItsTimeForEveryByte) {
    SimOptions options;
    options.baud = 115200;
    ReceiverSim sim(options);
    ASSERT_TRUE(sim.Start());
    SerialPort port{kTestPoll};
    ASSERT_EQ(port.Open(sim.SlavePath(), 115200), 1);
    auto before = Clock::now();
    sim.SendRaw(std::string(200, 'p'));
    // 200 bytes of 11 bits at 115200 baud are 19.1 ms on the line.
    EXPECT_GE(Clock::now() - before, 19ms);
    char buffer[200];
    EXPECT_EQ(port.ReadCounted(buffer, 200, 100000), 1);

    // An echoed byte crosses the line twice.
    before = Clock::now();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(port.SendEchoed("e", 1, 50000), 1);
    // 20 bytes crossing twice make 40 byte times of 11 / 115200 s, about 95.5 us each, so 3.82 ms
    // in all.
    EXPECT_GE(Clock::now() - before, 3800us);
}

TEST(LinePacer, LateWakeUpSendsWhatIsDueWithoutStretchingTheRest) {
    // Ten bytes of 100 us on a line that is free at `start`.
    const auto start = Clock::now() + 1s;
    // Byte n arrives n times 100 us after start, so byte 1 is due at start + 100 us and byte 10 at
    // start + 1000 us.
    LinePacer pacer(start, 100us, 10);
    EXPECT_EQ(pacer.DueBy(start - 50us), 0u) << "nothing before the line is free";
    EXPECT_EQ(pacer.DueBy(start + 99us), 0u) << "a byte arrives with its last bit";
    EXPECT_EQ(pacer.DueBy(start + 100us), 1u);
    // The pacing thread wakes 250 us late for byte 3: bytes 3 to 5 go at once, and byte 6 is
    // still due on the reply's own clock, not 100 us after this late wake-up.
    EXPECT_EQ(pacer.DueBy(start + 550us), 5u);
    EXPECT_EQ(pacer.ArrivedAt(6), start + 600us);
    EXPECT_EQ(pacer.DueBy(start + 1h), 10u) << "never more than the reply";
    EXPECT_EQ(pacer.End(), start + 1000us);
}

TEST(Simulator, TranscriptFileAndLink) {
    namespace fs = std::filesystem;
    // The process id in the folder name keeps test processes running at the same time from sharing
    // it.
    fs::path dir = fs::temp_directory_path() / ("keyupgrade-sim-" + std::to_string(getpid()));
    fs::create_directories(dir);
    SimOptions options;
    options.transcriptPath = (dir / "line.txt").string();
    {
        ReceiverSim sim(options);
        ASSERT_TRUE(sim.Start());
        ASSERT_TRUE(sim.MakeLink((dir / "COM1").string()));
        // The link points straight at the simulator's pty, and the port opens through the link.
        EXPECT_EQ(fs::read_symlink(dir / "COM1"), sim.SlavePath());
        SerialPort port{kTestPoll};
        ASSERT_EQ(port.Open((dir / "COM1").string(), 115200), 1);
        ASSERT_EQ(port.SendEchoed("ok", 2, 50000), 1);
    }
    // The simulator is destroyed at the end of the block above, and the link is removed with it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "COM1"))) << "the link goes with the sim";
    std::ifstream file(dir / "line.txt");
    std::stringstream text;
    text << file.rdbuf();
    // The transcript writes bytes in hex: 6f is the 'o' of "ok", recorded once as sent by the host
    // and once as echoed by the receiver.
    EXPECT_NE(text.str().find("host> 6f"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("<recv 6f"), std::string::npos) << text.str();
    fs::remove_all(dir);
}

TEST(Simulator, StopsPromptlyWhileTheToolIsNotReading) {
    SimOptions options;
    ReceiverSim sim(options);
    ASSERT_TRUE(sim.Start());
    SerialPort port{kTestPoll};
    ASSERT_EQ(port.Open(sim.SlavePath(), 115200), 1);
    // The flood of 1 MiB goes to a port no one reads, so SendRaw stays blocked on a full line.
    std::thread flood([&] { sim.SendRaw(std::string(1 << 20, 'f')); });
    std::this_thread::sleep_for(100ms);
    auto before = Clock::now();
    sim.Stop();
    flood.join();
    // Stop must end the blocked SendRaw too, or the join would hang; both together must finish
    // within 2 s.
    EXPECT_LT(Clock::now() - before, 2s);
}

}  // namespace
