/*
 * Tests how port numbers and names become device paths. The fixture builds a port directory, a
 * /dev and a /sys under a root folder per test, and the tests compare what MachineSerialDevices,
 * ResolvePortNumber and ResolvePortName give. Links placed in the port directory take precedence
 * over the machine's own device order. FormatPortName, NaturalLess and
 * PortDirectories::FromEnvironment are tested without the fixture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/PortNames.h"

namespace fs = std::filesystem;

namespace {

// A made-up machine: a port directory, a /dev and a /sys/class/tty.
class PortNamesTest : public ::testing::Test {
  protected:
    // The process id and test name keep concurrent runs and separate tests out of each other's
    // trees.
    fs::path root = fs::temp_directory_path() /
                    ("keyupgrade-ports-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    PortDirectories dirs{(root / "ports").string(), (root / "dev").string(),
                         (root / "sys").string()};

    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(root / "ports");
        fs::create_directories(root / "dev");
        fs::create_directories(root / "sys");
    }
    void TearDown() override { fs::remove_all(root); }

    void Device(const std::string& name) { std::ofstream(root / "dev" / name); }
    // A device counts as a UART here only through the type number written under sys. The test
    // below lists type 4 and drops type 0.
    void Uart(const std::string& name, int type) {
        Device(name);
        fs::create_directories(root / "sys" / name);
        std::ofstream(root / "sys" / name / "type") << type << "\n";
    }
    std::string Dev(const std::string& name) { return (root / "dev" / name).string(); }
};

TEST(PortNameFormat, ComList) {
    EXPECT_EQ(FormatPortName(1), "COM1");
    EXPECT_EQ(FormatPortName(8), "COM8");
}

// Runs of digits compare by value, so ttyUSB2 precedes ttyUSB10, and a name that is a prefix of
// another sorts first. ttyS1 is not less than ttyS01, so a leading zero does not put the longer
// spelling after the shorter.
TEST(NaturalOrder, NumbersCompareByValue) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"ttyUSB2", "ttyUSB10", true}, {"ttyUSB10", "ttyUSB2", false}, {"ttyACM9", "ttyUSB0", true},
        {"ttyUSB1", "ttyUSB1", false}, {"ttyS1", "ttyS01", false},     {"tty", "ttyS0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

// The machine list puts ttyACM and ttyUSB first by numeric value, then ttyS ports with a nonzero
// type. ResolvePortNumber counts into that list from 1: 1 gives ttyACM0, 3 gives ttyUSB10, and 6
// gives ttyS12. 7 is past the six entries and gives an empty string.
TEST_F(PortNamesTest, MachineDevicesUsbFirstThenRealUarts) {
    Device("ttyUSB10");
    Device("ttyUSB2");
    Device("ttyACM0");
    Device("tty0");
    Device("ttyUSBfoo");
    Uart("ttyS0", 4);
    Uart("ttyS1", 0);  // the kernel made it, but no UART is behind it
    Uart("ttyS12", 4);
    Uart("ttyS3", 4);
    std::vector<std::string> expected = {Dev("ttyACM0"), Dev("ttyUSB2"), Dev("ttyUSB10"),
                                         Dev("ttyS0"),   Dev("ttyS3"),   Dev("ttyS12")};
    EXPECT_EQ(MachineSerialDevices(dirs), expected);
    EXPECT_EQ(ResolvePortNumber(1, dirs), Dev("ttyACM0"));
    EXPECT_EQ(ResolvePortNumber(3, dirs), Dev("ttyUSB10"));
    EXPECT_EQ(ResolvePortNumber(6, dirs), Dev("ttyS12"));
    EXPECT_EQ(ResolvePortNumber(7, dirs), "");
}

// The result is the link's own path, not its target, so opening it later reports about the link
// the operator made.
TEST_F(PortNamesTest, PortDirectoryLinkWinsOverTheMachineOrder) {
    Device("ttyUSB0");
    Device("ttyUSB1");
    fs::create_symlink(Dev("ttyUSB1"), root / "ports" / "COM1");
    fs::create_symlink(root / "dev" / "gone", root / "ports" / "COM2");
    EXPECT_EQ(ResolvePortNumber(1, dirs), (root / "ports" / "COM1").string());
    // A dangling link is still the operator's choice: opening it tells what is wrong.
    EXPECT_EQ(ResolvePortNumber(2, dirs), (root / "ports" / "COM2").string());
    EXPECT_EQ(ResolvePortName("COM1", dirs), (root / "ports" / "COM1").string());
}

// Numbers of 0 or below give nothing, as does a number beyond the devices present. A COM name
// without a valid number, or a bare device name, gives nothing, while an absolute path is returned
// unchanged.
TEST_F(PortNamesTest, NamesThatLeadNowhere) {
    EXPECT_EQ(ResolvePortNumber(0, dirs), "") << "no selection";
    EXPECT_EQ(ResolvePortNumber(-1, dirs), "");
    EXPECT_EQ(ResolvePortNumber(3, dirs), "") << "no device on this machine";
    EXPECT_EQ(ResolvePortName("COM", dirs), "");
    EXPECT_EQ(ResolvePortName("COMx", dirs), "");
    EXPECT_EQ(ResolvePortName("ttyUSB0", dirs), "");
    EXPECT_EQ(ResolvePortName("/dev/ttyUSB0", dirs), "/dev/ttyUSB0") << "device paths pass";
}

// HOME is set to its own value, or to /root when unset, so the getenv on the expected line cannot
// return null. XDG_CONFIG_HOME is put back only when it held a non-empty value before.
TEST(PortDirectoriesFromEnvironment, FollowsXdgConfigHome) {
    std::string saved = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(PortDirectories::FromEnvironment().portDir, "/tmp/cfg/keyupgrade/ports");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", getenv("HOME") ? getenv("HOME") : "/root", 1);
    EXPECT_EQ(PortDirectories::FromEnvironment().portDir,
              std::string(getenv("HOME")) + "/.config/keyupgrade/ports");
    if (!saved.empty()) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
