/*
 * Finds the machine's serial devices and turns port numbers and names into device paths. USB
 * adapters (ttyUSB, ttyACM) are listed before onboard UARTs that sysfs reports present, and each
 * group is sorted with NaturalLess. A port number counts into that list from 1, unless a link
 * named for the port exists in the configured ports folder. PortIdentity turns whatever the
 * operator typed into a canonical path, so two names for one device compare equal.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/PortNames.h"

PortDirectories PortDirectories::FromEnvironment() {
    PortDirectories dirs;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        dirs.portDir = std::string(config) + "/keyupgrade/ports";
    } else {
        const char* home = std::getenv("HOME");
        // With HOME unset the folder hangs off the root: "/.config/keyupgrade/ports".
        dirs.portDir = std::string(home != nullptr ? home : "") + "/.config/keyupgrade/ports";
    }
    return dirs;
}

namespace {

std::vector<std::string> ListNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    // "." and ".." are read too; the prefix checks below drop them.
    while (dirent* entry = readdir(d)) {
        names.emplace_back(entry->d_name);
    }
    closedir(d);
    return names;
}

bool HasPrefixAndNumber(std::string_view name, std::string_view prefix) {
    // The name must be longer than the prefix and end in digits only: "ttyS12" passes, while
    // "ttyS" and "ttyS1a" do not.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The kernel makes ttyS0..N whether or not a UART is there; sysfs tells without opening it.
bool HasUart(const PortDirectories& dirs, const std::string& name) {
    std::ifstream type(dirs.sysTtyDir + "/" + name + "/type");
    int value = 0;
    // A type of 0 means no UART behind the node; an unreadable file also counts as none.
    return static_cast<bool>(type >> value) && value != 0;
}

}  // namespace

std::vector<std::string> MachineSerialDevices(const PortDirectories& dirs) {
    std::vector<std::string> usb;
    std::vector<std::string> uart;
    for (const std::string& name : ListNames(dirs.devDir)) {
        if (HasPrefixAndNumber(name, "ttyUSB") || HasPrefixAndNumber(name, "ttyACM")) {
            usb.push_back(name);
        } else if (HasPrefixAndNumber(name, "ttyS") && HasUart(dirs, name)) {
            uart.push_back(name);
        }
    }
    std::sort(usb.begin(), usb.end(), NaturalLess);
    std::sort(uart.begin(), uart.end(), NaturalLess);
    std::vector<std::string> devices;
    for (const auto& name : usb)
        devices.push_back(dirs.devDir + "/" + name);
    for (const auto& name : uart)
        devices.push_back(dirs.devDir + "/" + name);
    return devices;
}

std::string ResolvePortNumber(int portNumber, const PortDirectories& dirs) {
    if (portNumber < 1) return {};
    // A link the operator made wins, even a dangling one: opening it then says what is wrong.
    std::string configured = dirs.portDir + "/" + FormatPortName(portNumber);
    struct stat info {};
    // An empty portDir is skipped so that no lookup is made for "/COMn"-style names at the root.
    if (!dirs.portDir.empty() && lstat(configured.c_str(), &info) == 0) return configured;
    std::vector<std::string> devices = MachineSerialDevices(dirs);
    // With devices [ttyUSB0, ttyS0], port 2 gives devDir + "/ttyS0", and port 3 gives empty.
    if (static_cast<size_t>(portNumber) <= devices.size()) return devices[portNumber - 1];
    return {};
}

std::string ResolvePortName(std::string_view name, const PortDirectories& dirs) {
    if (name.empty()) return {};
    // Absolute and "./" paths are taken as given, without checking that they exist.
    if (name.front() == '/' || name.substr(0, 2) == "./") return std::string(name);
    if (int number = ComNumber(name); number > 0) return ResolvePortNumber(number, dirs);
    return {};
}

bool NamesADevice(std::string_view name) {
    return name.find('/') != std::string_view::npos;
}

std::string PortIdentity(std::string_view name, const PortDirectories& dirs) {
    std::string device = ResolvePortName(name, dirs);
    std::error_code error;
    std::string canonical = std::filesystem::weakly_canonical(device, error).string();
    // When the name does not resolve or canonicalisation fails, the name itself serves as the
    // identity.
    return device.empty() || error ? std::string(name) : canonical;
}
