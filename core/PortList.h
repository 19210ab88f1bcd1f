#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/PortNames.h"

// One port a station can serve, as the machine has it now.
struct ListedPort {
    // What a run opens and a record keeps: "COM3" for a name of the port directory, else the
    // device's path ("/dev/ttyUSB0").
    std::string name;
    // The device node the name leads to now; empty when it leads nowhere (a dangling link).
    std::string device;
    // The adapter's name in /dev/serial/by-id ("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
    // which tells adapters apart where the node's number does not; empty when it has none.
    std::string byId;
};

// Every port of the machine in the order a station lists them: the COM names of the port
// directory by number, then the serial devices (USB and ACM adapters, UARTs that are there,
// and the other kinds of serial device), each device once: one that a COM name leads to is
// listed under that name.
std::vector<ListedPort> ListPorts(const PortDirectories& dirs);

// A name as an operator adds it (a device path or "COM12"), with where it leads now.
ListedPort DescribePort(std::string_view name, const PortDirectories& dirs);

// The folders whose entries change when an adapter is plugged in or pulled, or a COM name is
// made or removed: what a watcher of the list watches.
std::vector<std::string> PortListFolders(const PortDirectories& dirs);
