// Finding the serial devices present on this machine.
#pragma once

#include <string>
#include <vector>

struct PortInfo {
    std::string path;         // /dev/ttyUSB0, or a path given with --port
    std::string description;  // tooltip: by-id name, maker, product, serial number
    // The adapter's identity, where known: its /dev/serial/by-id names and
    // the USB serial number.
    std::vector<std::string> byId{};
    std::string usbSerial{};
};

// Serial devices present, as /dev paths in natural order (ttyUSB2 before
// ttyUSB10): every <sysRoot>/class/tty entry with a device link and a node
// in devRoot, except ttyS placeholders without a UART (their "type"
// attribute is 0, or, without one, they sit on the serial8250 placeholder
// device). The description lists the /dev/serial/by-id names, the USB
// maker, product and serial number, and the driver, one per line, as far as
// known. sysRoot and devRoot are "/sys" and "/dev" except in tests.
std::vector<PortInfo> DiscoverPorts(const std::string& sysRoot = "/sys",
                                    const std::string& devRoot = "/dev");

// Natural order of device names: digit runs compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b);
