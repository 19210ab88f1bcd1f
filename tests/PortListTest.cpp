// The ports a station lists, on a made-up machine: a port directory, a /dev and a
// /sys/class/tty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/PortList.h"

namespace fs = std::filesystem;

namespace {

// The root is named by process id and test name, so concurrent runs of the binary and different
// tests never share a tree. SetUp removes anything an earlier run left there before making the
// folders.
class PortListTest : public ::testing::Test {
  protected:
    fs::path root = fs::temp_directory_path() /
                    ("keyupgrade-portlist-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The lister looks only under root, so no device on the real machine can enter the expected
    // lists.
    PortDirectories dirs{(root / "ports").string(), (root / "dev").string(),
                         (root / "sys").string()};

    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(root / "ports");
        fs::create_directories(root / "dev" / "serial" / "by-id");
        fs::create_directories(root / "sys");
    }
    void TearDown() override { fs::remove_all(root); }

    void Device(const std::string& name) { std::ofstream(root / "dev" / name); }
    // A UART is a device file plus a sys folder whose type file holds the number. These tests list
    // the port with type 4 and leave out the one with type 0.
    void Uart(const std::string& name, int type) {
        Device(name);
        fs::create_directories(root / "sys" / name);
        std::ofstream(root / "sys" / name / "type") << type << "\n";
    }
    // The link target is relative, two levels up from serial/by-id, so it resolves to the device
    // in the made-up /dev rather than the real one.
    void ById(const std::string& name, const std::string& device) {
        fs::create_symlink("../../" + device, root / "dev" / "serial" / "by-id" / name);
    }
    // The target need not exist. The tests use missing targets to show that a COM name is listed
    // even when its link dangles.
    void Com(const std::string& name, const fs::path& target) {
        fs::create_symlink(target, root / "ports" / name);
    }
    std::string Dev(const std::string& name) { return (root / "dev" / name).string(); }

    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const ListedPort& port : ListPorts(dirs))
            names.push_back(port.name);
        return names;
    }
};

// COM names come first, sorted by number, so COM2 precedes COM10. Then come ttyACM and ttyUSB
// devices by numeric value, the ttyS port with a UART, rfcomm, and ttyAMA. Left out are tty0,
// ttyUSBfoo, ttyS1 with type 0, COM03 and the README file.
TEST_F(PortListTest, ComNamesByNumberThenEverySerialDevice) {
    for (int usb = 0; usb < 16; ++usb)
        Device("ttyUSB" + std::to_string(usb));
    Device("ttyACM0");
    Device("ttyAMA0");
    Device("rfcomm1");
    Device("tty0");
    Device("ttyUSBfoo");
    Uart("ttyS0", 4);
    Uart("ttyS1", 0);  // the kernel made it, but no UART is behind it
    Com("COM10", root / "dev" / "gone");
    Com("COM2", root / "dev" / "gone");
    Com("COM03", root / "dev" / "gone");  // not a name the COM list writes
    std::ofstream(root / "ports" / "README");

    std::vector<std::string> expected = {"COM2", "COM10", Dev("ttyACM0")};
    for (int usb = 0; usb < 16; ++usb)
        expected.push_back(Dev("ttyUSB" + std::to_string(usb)));
    expected.push_back(Dev("ttyS0"));
    expected.push_back(Dev("rfcomm1"));
    expected.push_back(Dev("ttyAMA0"));
    EXPECT_EQ(Names(), expected);
}

// ttyUSB1, reached through COM1, is not listed again under its own path. The COM1 entry carries
// its canonical device and its by-id link name, and the dangling COM2 keeps its place with an
// empty device.
TEST_F(PortListTest, ADeviceBehindACOMNameIsListedOnceWithItsByIdName) {
    Device("ttyUSB0");
    Device("ttyUSB1");
    ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB1");
    Com("COM1", root / "dev" / "ttyUSB1");
    Com("COM2", root / "dev" / "unplugged");

    std::vector<ListedPort> ports = ListPorts(dirs);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].name, "COM1");
    EXPECT_EQ(ports[0].device, fs::canonical(Dev("ttyUSB1")).string());
    EXPECT_EQ(ports[0].byId, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(ports[1].name, "COM2");
    EXPECT_EQ(ports[1].device, "") << "a dangling link leads nowhere";
    EXPECT_EQ(ports[2].name, Dev("ttyUSB0"));
    EXPECT_EQ(ports[2].byId, "");
}

// A by-id path keeps that path as its name yet resolves to the canonical device and recovers the
// by-id name. A device that does not exist gives an empty device.
TEST_F(PortListTest, APortAddedByItsPath) {
    Device("ttyUSB4");
    ById("usb-Bench_Hub_4-if00-port0", "ttyUSB4");
    const std::string byId = (root / "dev" / "serial" / "by-id" / "usb-Bench_Hub_4-if00-port0");
    ListedPort port = DescribePort(byId, dirs);
    EXPECT_EQ(port.name, byId);
    EXPECT_EQ(port.device, fs::canonical(Dev("ttyUSB4")).string());
    EXPECT_EQ(port.byId, "usb-Bench_Hub_4-if00-port0");
    EXPECT_EQ(DescribePort(Dev("ttyUSB9"), dirs).device, "");
}

// Only checks that the three folders are among those returned, not their order or that there are
// no others.
TEST_F(PortListTest, TheFoldersAWatcherWatches) {
    std::vector<std::string> folders = PortListFolders(dirs);
    for (const std::string& folder : {dirs.devDir, dirs.devDir + "/serial/by-id", dirs.portDir}) {
        EXPECT_NE(std::find(folders.begin(), folders.end(), folder), folders.end()) << folder;
    }
}

}  // namespace
