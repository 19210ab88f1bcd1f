/*
 * Builds the station's port list by scanning the filesystem. The COM names of the port directory
 * come first, by number, then the machine's serial devices and the other device kinds from the
 * device folder. Each entry is resolved to its canonical node and matched against the by-id folder
 * for the adapter's name. A set of identities already listed keeps a device that a COM name leads
 * to from showing again under its path. Filesystem errors go through error codes, so a missing
 * folder gives no entries instead of an exception.
 */
#include "core/PortList.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// Serial devices beside the ones that number the COM list: SoC UARTs, Bluetooth serial links,
// and the nodes of vendor drivers for multi-port USB adapters.
constexpr std::array<std::string_view, 5> kOtherKinds = {"ttyAMA", "rfcomm", "ttyXRUSB",
                                                         "ttyCH343USB", "ttyCH9344USB"};

// True only when the name is the kind followed by one or more digits and nothing else: "rfcomm0"
// passes, while "rfcomm" and "rfcomm0a" do not.
bool KindAndNumber(std::string_view name, std::string_view kind) {
    if (name.size() <= kind.size() || name.substr(0, kind.size()) != kind) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kind.size()), name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Two names of one device give the same text; empty when the name leads nowhere.
std::string Identity(const std::string& path) {
    std::error_code error;
    // A dangling link or a vanished node gives an empty identity, which Describe takes as a port
    // that leads nowhere.
    if (!fs::exists(path, error)) return {};
    fs::path canonical = fs::canonical(path, error);
    // When canonicalizing fails on a path that exists, the path as given stands as its identity.
    return error ? path : canonical.string();
}

// The by-id name of each device that has one, by the device's identity.
std::map<std::string, std::string> ByIdNames(const PortDirectories& dirs) {
    std::map<std::string, std::string> names;
    std::error_code error;
    // With no by-id folder, the loop ends at once under the error code and the map stays empty.
    // emplace keeps the first by-id name when two lead to one device.
    for (const auto& entry : fs::directory_iterator(dirs.devDir + "/serial/by-id", error)) {
        std::string identity = Identity(entry.path().string());
        if (!identity.empty()) names.emplace(identity, entry.path().filename().string());
    }
    return names;
}

std::vector<std::string> OtherDevices(const PortDirectories& dirs) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dirs.devDir, error)) {
        std::string name = entry.path().filename().string();
        for (std::string_view kind : kOtherKinds) {
            if (KindAndNumber(name, kind)) names.push_back(name);
        }
    }
    // Names of all kinds are sorted together in natural order, so ttyAMA2 comes before ttyAMA10,
    // and the kinds fall in the order of their text rather than the order of kOtherKinds.
    std::sort(names.begin(), names.end(), NaturalLess);
    std::vector<std::string> devices;
    for (const auto& name : names)
        devices.push_back(dirs.devDir + "/" + name);
    return devices;
}

ListedPort Describe(std::string name, const std::string& path,
                    const std::map<std::string, std::string>& byId) {
    ListedPort port{std::move(name), {}, {}};
    std::string identity = Identity(path);
    // A name that leads nowhere keeps an empty device and byId. It is still listed, but never
    // counted as a duplicate.
    if (identity.empty()) return port;
    port.device = identity;
    if (auto found = byId.find(identity); found != byId.end()) port.byId = found->second;
    return port;
}

}  // namespace

std::vector<ListedPort> ListPorts(const PortDirectories& dirs) {
    const std::map<std::string, std::string> byId = ByIdNames(dirs);
    std::vector<ListedPort> ports;
    std::set<std::string> shown;

    std::vector<int> numbers;
    std::error_code error;
    if (!dirs.portDir.empty()) {
        for (const auto& entry : fs::directory_iterator(dirs.portDir, error)) {
            // Only the names the command line and the wizard know: "COM12", not "com12".
            const std::string name = entry.path().filename().string();
            // ComNumber also accepts "com12" and "COM012", but neither formats back to itself.
            // Only the exact spelling "COM12" is kept.
            if (int number = ComNumber(name); number > 0 && name == FormatPortName(number))
                numbers.push_back(number);
        }
    }
    // Sorted as numbers, so COM2 comes before COM10.
    std::sort(numbers.begin(), numbers.end());
    for (int number : numbers) {
        const std::string name = FormatPortName(number);
        ports.push_back(Describe(name, dirs.portDir + "/" + name, byId));
        if (!ports.back().device.empty()) shown.insert(ports.back().device);
    }

    std::vector<std::string> devices = MachineSerialDevices(dirs);
    for (std::string& device : OtherDevices(dirs))
        devices.push_back(std::move(device));
    for (const std::string& device : devices) {
        ListedPort port = Describe(device, device, byId);
        // insert fails for a device already listed under a COM name or earlier in this loop, and
        // that path is skipped. A device with no identity is always listed.
        if (!port.device.empty() && !shown.insert(port.device).second) continue;
        ports.push_back(std::move(port));
    }
    return ports;
}

ListedPort DescribePort(std::string_view name, const PortDirectories& dirs) {
    // The name is resolved by the COM rule, or taken as a path, before it is described. The by-id
    // folder is read afresh on each call.
    return Describe(std::string(name), ResolvePortName(name, dirs), ByIdNames(dirs));
}

std::vector<std::string> PortListFolders(const PortDirectories& dirs) {
    std::vector<std::string> folders = {dirs.devDir, dirs.devDir + "/serial",
                                        dirs.devDir + "/serial/by-id"};
    // The port directory, and the folders it would be made in while it is not there yet.
    if (!dirs.portDir.empty()) {
        fs::path folder = dirs.portDir;
        // At most three levels: the port directory, its parent and its grandparent. The loop stops
        // early if the path becomes empty.
        for (int i = 0; i < 3 && !folder.empty(); ++i, folder = folder.parent_path())
            folders.push_back(folder.string());
    }
    return folders;
}
