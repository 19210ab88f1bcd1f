#pragma once

#include <string>
#include <string_view>
#include <vector>

// Where the names of the COM list lead on this machine.
//
// On Linux, "COMn" is, in this order: a link or device named COMn in the port directory;
// otherwise the n-th serial device of the machine (USB adapters /dev/ttyUSB* and /dev/ttyACM*
// in natural order, then /dev/ttyS* ports that have a UART behind them); otherwise nothing.
// On Windows, "COMn" is the system's own port \\.\COMn, as the device manager names it.
struct PortDirectories {
    std::string portDir;  // $XDG_CONFIG_HOME/keyupgrade/ports, or ~/.config/keyupgrade/ports
    std::string devDir = "/dev";
    std::string sysTtyDir = "/sys/class/tty";

    static PortDirectories FromEnvironment();
};

// "COM%d", as the COM list shows it.
std::string FormatPortName(int portNumber);

// n for "COMn" (or "comn"), n >= 1; 0 for any other name.
int ComNumber(std::string_view name);

// The machine's serial devices in the order that numbers them COM1, COM2, ...
std::vector<std::string> MachineSerialDevices(const PortDirectories& dirs);

// Device path behind port number n (1 for COM1); empty when the number names nothing.
std::string ResolvePortNumber(int portNumber, const PortDirectories& dirs);

// A name as a caller gives it: "COM1" to "COM99" by the rule above, or a device path. Empty when
// it names nothing.
std::string ResolvePortName(std::string_view name, const PortDirectories& dirs);

// True when `name` is a device as this system writes one ("/dev/ttyUSB0"; "COM12" or
// "\\.\COM12" on Windows), beside the COM list's names.
bool NamesADevice(std::string_view name);

// The device a name leads to, in one spelling: two names of one device give the same text.
std::string PortIdentity(std::string_view name, const PortDirectories& dirs);

// Compares "ttyUSB2" before "ttyUSB10".
bool NaturalLess(std::string_view a, std::string_view b);
