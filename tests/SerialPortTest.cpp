/*
 * Drives SerialPort against a pseudo-terminal pair from PtyLine. The test puts bytes on the far
 * end with Put and reads what the port wrote with Taken. Poll counts become time through
 * kTestPoll, so a test sets a deadline in polls and checks it with the steady clock. The tests
 * cover the raw 8E1 line settings, why an open fails and whether the port stays exclusively held,
 * the non-blocking and counted reads, echo checking, and behaviour after Close, hang-up and a full
 * output buffer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/SerialPort.h"
#include "core/platform/posix/LineSettings.h"
#include "tests/PtyLine.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// 1 us a poll: 100000 polls are 100 ms, long enough for a byte already on its way.
constexpr std::chrono::nanoseconds kTestPoll{1000};

// Each test gets a fresh pty line and a closed port. OpenPort must be called before any I/O, and
// it asserts that Open returns 1 for success.
class SerialPortTest : public ::testing::Test {
  protected:
    PtyLine line;
    SerialPort port{kTestPoll};

    void OpenPort() { ASSERT_EQ(port.Open(line.Path(), 115200), 1); }
};

TEST(LineSettings, RawEightBitsEvenParityOneStopNoFlowControl) {
    termios cooked{};
    cooked.c_iflag = ICRNL | IXON | IXOFF | INPCK | PARMRK;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ECHO | ICANON | ISIG;
    cooked.c_cflag = CS7 | CSTOPB | PARODD | CRTSCTS | HUPCL;
    // Flags are set that raw 8E1 must remove or keep out, so the check shows that MakeLineSettings
    // clears them rather than merely adding its own.
    auto settings = MakeLineSettings(cooked, 115200);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(settings->c_cflag & PARENB);
    EXPECT_FALSE(settings->c_cflag & PARODD) << "even parity, not odd";
    EXPECT_FALSE(settings->c_cflag & CSTOPB) << "one stop bit";
    EXPECT_FALSE(settings->c_cflag & CRTSCTS) << "no hardware flow control";
    EXPECT_FALSE(settings->c_cflag & HUPCL) << "closing must not toggle the modem lines";
    EXPECT_TRUE(settings->c_cflag & CREAD);
    EXPECT_TRUE(settings->c_cflag & CLOCAL);
    EXPECT_EQ(settings->c_iflag & (IXON | IXOFF | IXANY | ICRNL | INPCK | PARMRK), 0u)
        << "binary frames hold XON, XOFF and CR bytes";
    EXPECT_EQ(settings->c_oflag & OPOST, 0u);
    EXPECT_EQ(settings->c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(cfgetispeed(&*settings), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&*settings), static_cast<speed_t>(B115200));
    // VMIN and VTIME of 0 make a read return at once with whatever is queued. The port's waits
    // come from its own polling.
    EXPECT_EQ(settings->c_cc[VMIN], 0);
    EXPECT_EQ(settings->c_cc[VTIME], 0);
}

TEST(LineSettings, UnknownSpeedIsRefused) {
    // 12345 is not a standard termios speed, and 0 is refused too.
    EXPECT_FALSE(MakeLineSettings(termios{}, 12345).has_value());
    EXPECT_FALSE(MakeLineSettings(termios{}, 0).has_value());
}

TEST_F(SerialPortTest, HeldPortCannotBeOpenedAndAnotherPortStillCan) {
    OpenPort();
    SerialPort second{kTestPoll};
    // The first port holds the line exclusively, so a second open of the same path fails as Busy
    // and leaves the second port closed.
    EXPECT_EQ(second.Open(line.Path(), 115200), 0);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.LastOpenError().failure, PortOpenFailure::Busy);
    EXPECT_NE(second.LastOpenError().Describe().find("busy with another program"),
              std::string::npos);

    PtyLine other;
    // A refused open does not spoil the object: the same SerialPort opens a different line.
    EXPECT_EQ(second.Open(other.Path(), 115200), 1);
    // Once the first holder lets go, the port is free again.
    port.Close();
    SerialPort third{kTestPoll};
    EXPECT_EQ(third.Open(line.Path(), 115200), 1);
}

TEST_F(SerialPortTest, OpenOnAnOpenPortKeepsTheOldPort) {
    OpenPort();
    PtyLine other;
    // Open on a port that is already open answers 1 but keeps the first device and ignores the new
    // path and speed.
    EXPECT_EQ(port.Open(other.Path(), 9600), 1);
    EXPECT_EQ(port.DevicePath(), line.Path());
}

TEST_F(SerialPortTest, OpeningTheSamePseudoTerminalAgainWorks) {
    // A pty drops the parity bit, so the second open asks for a change it cannot make.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(port.Open(line.Path(), 115200), 1) << "open number " << i + 1;
        port.Close();
    }
}

TEST(SerialPortOpen, FailuresKeepTheirReason) {
    SerialPort port{kTestPoll};
    // 0 stands for no port chosen and is rejected before any device is looked up.
    EXPECT_EQ(port.Open(0, 115200), 0);
    EXPECT_EQ(port.LastOpenError().failure, PortOpenFailure::NoPortSelected);

    EXPECT_EQ(port.Open("/dev/no-such-serial-port", 115200), 0);
    EXPECT_EQ(port.LastOpenError().failure, PortOpenFailure::NoSuchDevice);
    EXPECT_NE(port.LastOpenError().Describe().find("no such device"), std::string::npos);

    char file[] = "/tmp/keyupgrade-not-a-tty-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    // A regular file opens but refuses terminal settings, so the failure is reported as Settings.
    EXPECT_EQ(port.Open(file, 115200), 0);
    EXPECT_EQ(port.LastOpenError().failure, PortOpenFailure::Settings);
    EXPECT_NE(port.LastOpenError().Describe().find("not a serial device"), std::string::npos);
    unlink(file);
    EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortOpen, RefusedSpeedLeavesThePortFreeForTheNextProgram) {
    PtyLine line;
    SerialPort port{kTestPoll};
    EXPECT_EQ(port.Open(line.Path(), 12345), 0);
    EXPECT_EQ(port.LastOpenError().failure, PortOpenFailure::Settings);
    // Another program (not root, whom the flag does not stop) could not open a barred port.
    int fd = open(line.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int barred = -1;
    // TIOCGEXCL reads the exclusive-use flag. A failed open must not leave the line barred to
    // other programs.
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &barred), 0);
    close(fd);
    EXPECT_EQ(barred, 0);
}

TEST(SerialPortOpen, PermissionDeniedPointsAtTheDialoutGroup) {
    PortOpenError error{PortOpenFailure::PermissionDenied, "COM1", "/dev/ttyUSB0",
                        "permission denied"};
    std::string text = error.Describe();
    EXPECT_NE(text.find("COM1 (/dev/ttyUSB0): permission denied"), std::string::npos);
    EXPECT_NE(text.find("dialout"), std::string::npos);
    error.failure = PortOpenFailure::Busy;
    error.reason = "busy with another program";
    // The dialout group hint belongs only to PermissionDenied; a busy port gets no such hint.
    EXPECT_EQ(error.Describe().find("dialout"), std::string::npos);
}

TEST_F(SerialPortTest, ReadTakesAtMostWhatIsAskedAndLeavesTheRest) {
    OpenPort();
    char buffer[100];
    auto before = Clock::now();
    // With nothing queued, Read returns 0 at once.
    EXPECT_EQ(port.Read(buffer, 50), 0);
    EXPECT_LT(Clock::now() - before, 20ms) << "a read never waits";

    line.Put(std::string(80, 'x'));
    EXPECT_EQ(port.Read(buffer, 50), 50);
    // Of 80 queued bytes, the first Read takes 50 and the next takes the remaining 30.
    EXPECT_EQ(port.Read(buffer, 100), 30);
    EXPECT_EQ(port.Read(buffer, 100), 0);
}

TEST_F(SerialPortTest, ReadCountedShortGivesWhatCameAndLongLeavesTheRestQueued) {
    OpenPort();
    char buffer[16] = {};
    line.Put("abcd");
    // 50000 polls at 1 us are 50 ms. When fewer than the asked 6 bytes come, ReadCounted answers 0
    // but still leaves the 4 that came in the buffer.
    EXPECT_EQ(port.ReadCounted(buffer, 6, 50000), 0);
    EXPECT_EQ(std::string(buffer, 4), "abcd");

    line.Put("12345678");
    // With 8 queued, it answers 1 after exactly 6; the last 2 stay queued for the next Read.
    EXPECT_EQ(port.ReadCounted(buffer, 6, 50000), 1);
    EXPECT_EQ(std::string(buffer, 6), "123456");
    EXPECT_EQ(port.Read(buffer, 16), 2);
    EXPECT_EQ(std::string(buffer, 2), "78");
}

TEST_F(SerialPortTest, ReadCountedLengthAndPollEdges) {
    OpenPort();
    char buffer[4];
    // A length of 0 succeeds at once, even with no polls allowed.
    EXPECT_EQ(port.ReadCounted(buffer, 0, 0), 1);
    line.Put("z");
    // With 0 polls and 1 byte asked, nothing is read even though a byte is waiting.
    EXPECT_EQ(port.ReadCounted(buffer, 1, 0), 0) << "no polls, no attempt";
    EXPECT_EQ(port.Read(buffer, 4), 1) << "the byte stays queued";
}

TEST_F(SerialPortTest, ReadCountedWaitsForBytesThatComeLaterWithinItsDeadline) {
    OpenPort();
    std::thread late([this] {
        std::this_thread::sleep_for(100ms);
        line.Put("OK");
    });
    char buffer[2];
    // 2000000 polls stand for 2 s here.
    EXPECT_EQ(port.ReadCounted(buffer, 2, 2000000), 1);
    late.join();
    EXPECT_EQ(std::string(buffer, 2), "OK");
}

TEST_F(SerialPortTest, ReadCountedDeadlineIsTimeNotHostSpeed) {
    OpenPort();
    char buffer[1];
    auto before = Clock::now();
    EXPECT_EQ(port.ReadCounted(buffer, 1, 200000), 0);  // 200 ms at 1 us a poll
    auto waited = Clock::now() - before;
    // The lower bound shows the read waits out its full time; the upper bound shows it does not
    // spin far past it.
    EXPECT_GE(waited, 190ms);
    EXPECT_LT(waited, 1s);
}

TEST_F(SerialPortTest, ReadEachWithinGivesEveryByteItsOwnLimit) {
    OpenPort();
    std::thread slow([this] {
        for (char c : std::string("slow")) {
            std::this_thread::sleep_for(60ms);
            line.Put(std::string(1, c));
        }
    });
    char buffer[8] = {};
    // 100 ms a byte here: the whole takes longer, no single byte does.
    EXPECT_EQ(port.ReadEachWithin(buffer, 4, 100000), 4);
    slow.join();
    EXPECT_EQ(std::string(buffer, 4), "slow");

    line.Put("ab");
    // ReadEachWithin answers the count read: 2 of 4 when the third byte never comes within 50 ms.
    EXPECT_EQ(port.ReadEachWithin(buffer, 4, 50000), 2) << "a byte that never comes";
}

TEST_F(SerialPortTest, SignalsDoNotCutAPayloadShort) {
    OpenPort();
    struct sigaction quiet {};
    // sa_flags stays 0, without SA_RESTART, so a blocking system call in the reader can be
    // interrupted by the signal and return EINTR. The port must carry on through that.
    quiet.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &previous), 0);
    std::atomic<bool> reading{true};
    std::atomic<pthread_t> reader{};
    std::atomic<bool> started{false};
    char buffer[100] = {};
    int got = -1;
    std::thread job([&] {
        // The thread id is stored before started is set, so the signal thread never signals an
        // unset thread.
        reader = pthread_self();
        started = true;
        got = port.ReadEachWithin(buffer, 100, 200000);  // 200 ms a byte here
        reading = false;
    });
    // A signal every millisecond to the reading thread, as a profiler's or a debugger's may be.
    std::thread signals([&] {
        while (!started)
            std::this_thread::yield();
        while (reading) {
            pthread_kill(reader.load(), SIGUSR1);
            std::this_thread::sleep_for(1ms);
        }
    });
    line.Put("a");  // then the rest while the reader waits for it to gather
    std::this_thread::sleep_for(30ms);
    // The remaining 99 bytes come 30 ms later, while signals are arriving every millisecond.
    line.Put(std::string(99, 'b'));
    signals.join();
    job.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(got, 100);
    EXPECT_EQ(std::string(buffer, 100), "a" + std::string(99, 'b'));
}

TEST_F(SerialPortTest, SendEchoedStopsAtTheFirstWrongEcho) {
    OpenPort();
    line.Put("bX");  // the receiver's echo of "burn\r", wrong from its second byte
    // SendEchoed sends one byte at a time and reads its echo before the next. The wrong echo of
    // the second byte stops it, so it answers 0.
    EXPECT_EQ(port.SendEchoed("burn\r", 5, 50000), 0);
    EXPECT_EQ(line.Taken(), "bu") << "the third byte must not be sent";
    char buffer[4];
    EXPECT_EQ(port.Read(buffer, 4), 0) << "both echoes were read";
}

TEST_F(SerialPortTest, SendEchoedOfNothing) {
    // On a closed port even an empty send fails; once the port is open, an empty send succeeds.
    EXPECT_EQ(port.SendEchoed("", 0, 50000), 0) << "closed";
    OpenPort();
    EXPECT_EQ(port.SendEchoed("", 0, 50000), 1);
}

TEST_F(SerialPortTest, EverythingAfterCloseAnswersZero) {
    OpenPort();
    // A Close returns 1 here and again further on, so closing an already closed port also answers
    // 1.
    EXPECT_EQ(port.Close(), 1);
    line.Put("abc");
    char buffer[4];
    EXPECT_EQ(port.Write("x", 1), 0);
    EXPECT_EQ(port.Read(buffer, 4), 0);
    EXPECT_EQ(port.ReadCounted(buffer, 1, 50000), 0);
    // A counted read of 0 bytes answers 1 even on a closed port, as it does when open.
    EXPECT_EQ(port.ReadCounted(buffer, 0, 50000), 1);
    EXPECT_EQ(port.SendEchoed("x", 1, 50000), 0);
    port.Drain();
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(port.Close(), 1);
    EXPECT_EQ(line.Taken(), "") << "nothing reached the line";
}

TEST_F(SerialPortTest, CloseFromAnotherThreadWakesALongRead) {
    OpenPort();
    int result = -1;
    auto before = Clock::now();
    std::thread job([&] {
        char buffer[1];
        // 10000000 polls at 1 us are 10 s. The Close from the main thread must end this read well
        // before that.
        result = port.ReadCounted(buffer, 1, 10000000);  // 10 s here
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(port.Close(), 1);
    job.join();
    EXPECT_EQ(result, 0);
    EXPECT_LT(Clock::now() - before, 2s);
    char buffer[1];
    // After Close the port answers 0 at once and can then be opened again.
    EXPECT_EQ(port.ReadCounted(buffer, 1, 1000), 0);
    // The port can be opened again for the next run.
    OpenPort();
}

TEST_F(SerialPortTest, FarEndGoneEndsAWaitAtOnce) {
    OpenPort();
    // After the far end hangs up, the 5 s wait must end within 1 s instead of polling out its
    // deadline.
    line.HangUp();
    char buffer[1];
    auto before = Clock::now();
    EXPECT_EQ(port.ReadCounted(buffer, 1, 5000000), 0);  // 5 s here
    EXPECT_LT(Clock::now() - before, 1s);
}

TEST_F(SerialPortTest, WriteThatCannotFinishGivesUpWithinItsLimit) {
    OpenPort();
    // Fill the line until the driver takes no more: nobody reads the far end.
    int fd = open(line.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // The pty moves bytes on in the background, so fill until a pause frees no more room.
    std::string block(4096, 'f');
    for (bool tookSome = true; tookSome;) {
        tookSome = false;
        while (write(fd, block.data(), block.size()) > 0)
            tookSome = true;
        std::this_thread::sleep_for(50ms);
    }
    close(fd);
    auto before = Clock::now();
    // Nothing drains the line, so none of the 10 bytes can go. The write must give up between 450
    // ms and 2 s and answer 0.
    EXPECT_EQ(port.Write("0123456789", 10), 0);  // 10 bytes: at most 500 ms
    auto waited = Clock::now() - before;
    EXPECT_GE(waited, 450ms);
    EXPECT_LT(waited, 2s);
}

TEST_F(SerialPortTest, DrainEmptiesWhatIsWaiting) {
    OpenPort();
    line.Put(std::string(300, 'n'));
    // Drain discards the 300 queued input bytes, so the next Read finds nothing.
    port.Drain();
    char buffer[4];
    EXPECT_EQ(port.Read(buffer, 4), 0);
}

TEST_F(SerialPortTest, DataPathIsEightBitClean) {
    OpenPort();
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // All 256 byte values must cross both ways unchanged. That includes XON, XOFF, CR and bytes
    // with the high bit set, which a cooked line would alter or swallow.
    EXPECT_EQ(port.Write(all.data(), 256), 256);
    EXPECT_EQ(line.Taken(), all);
    line.Put(all);
    char buffer[256];
    ASSERT_EQ(port.ReadCounted(buffer, 256, 100000), 1);
    EXPECT_EQ(std::string(buffer, 256), all);
}

}  // namespace
