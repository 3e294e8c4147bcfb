// Finding the serial devices present on this machine.
#pragma once

#include <string>
#include <vector>

struct PortInfo {
    std::string path;         // /dev/ttyUSB0, or a path given with --port
    std::string description;  // tooltip: by-id name, maker, product, serial number
};

// Serial devices present, as /dev paths in natural order (ttyUSB2 before
// ttyUSB10). sysRoot and devRoot are "/sys" and "/dev" except in tests.
std::vector<PortInfo> DiscoverPorts(const std::string& sysRoot = "/sys",
                                    const std::string& devRoot = "/dev");

// Natural order of device names: digit runs compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b);
