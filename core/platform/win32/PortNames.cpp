#include <windows.h>

#include <algorithm>
#include <cctype>

#include "core/PortNames.h"

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// The highest port number the system hands out.
constexpr int kHighestPort = 255;

int DeviceComNumber(std::string_view name) {
    // Without the prefix, this gives 0, the same as no port.
    if (name.substr(0, kDevicePrefix.size()) != kDevicePrefix) return 0;
    return ComNumber(name.substr(kDevicePrefix.size()));
}

}  // namespace

// Windows names its ports itself; there is nothing to look up.
PortDirectories PortDirectories::FromEnvironment() {
    return PortDirectories{"", "", ""};
}

std::vector<std::string> MachineSerialDevices(const PortDirectories&) {
    std::vector<std::string> devices;
    char target[512];
    for (int number = 1; number <= kHighestPort; ++number) {
        // A nonzero result means the system has that name defined.
        if (QueryDosDeviceA(FormatPortName(number).c_str(), target, sizeof target) != 0) {
            devices.push_back(std::string(kDevicePrefix) + FormatPortName(number));
        }
    }
    return devices;
}

std::string ResolvePortNumber(int portNumber, const PortDirectories&) {
    if (portNumber < 1) return {};
    // "\\.\" reaches COM10 and above too, which the bare name does not.
    return std::string(kDevicePrefix) + FormatPortName(portNumber);
}

std::string ResolvePortName(std::string_view name, const PortDirectories& dirs) {
    // A device path is tried before a bare name; anything else resolves to empty.
    if (int number = DeviceComNumber(name); number > 0) return ResolvePortNumber(number, dirs);
    if (int number = ComNumber(name); number > 0) return ResolvePortNumber(number, dirs);
    return {};
}

bool NamesADevice(std::string_view name) {
    return ComNumber(name) > 0 || DeviceComNumber(name) > 0;
}

std::string PortIdentity(std::string_view name, const PortDirectories& dirs) {
    std::string device = ResolvePortName(name, dirs);
    // A name that does not resolve stands for itself.
    return device.empty() ? std::string(name) : device;
}
