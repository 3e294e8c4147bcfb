// Serial devices from sysfs: every /sys/class/tty entry backed by a device,
// except the legacy ttyS placeholders that have no UART behind them.
#include "PortDiscovery.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// First line of a small sysfs attribute, trimmed; empty when unreadable.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return {};
    }
    const auto first = line.find_first_not_of(" \t\r\n");
    const auto last = line.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

// ttyS0..ttyS31 exist whether or not a UART answers: the 8250 driver's
// "type" attribute is 0 (PORT_UNKNOWN) for the empty ones. Without a type
// attribute, a port still bound to the serial8250 placeholder device counts
// as empty; any other driver (PNP, platform UARTs) is a real port.
bool IsRealLegacyPort(const fs::path& entry) {
    const std::string type = ReadAttribute(entry / "type");
    if (!type.empty()) {
        return type != "0";
    }
    std::error_code ec;
    const fs::path driver = fs::read_symlink(entry / "device" / "driver", ec);
    return ec || driver.filename() != "serial8250";
}

// The USB device above a tty (the first ancestor with an idVendor file).
fs::path UsbDeviceOf(const fs::path& entry, const fs::path& sysRoot) {
    std::error_code ec;
    fs::path dir = fs::canonical(entry / "device", ec);
    const fs::path root = fs::canonical(sysRoot, ec);
    if (ec) {
        return {};
    }
    for (int depth = 0; depth < 8 && !dir.empty() && dir != root && dir != dir.root_path();
         ++depth) {
        if (fs::exists(dir / "idVendor", ec)) {
            return dir;
        }
        dir = dir.parent_path();
    }
    return {};
}

// The /dev/serial/by-id names that lead to `device`, sorted.
std::vector<std::string> ByIdNames(const fs::path& devRoot, const fs::path& device) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path target = fs::canonical(device, ec);
    if (ec) {
        return names;
    }
    for (fs::directory_iterator it(devRoot / "serial" / "by-id", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkEc;
        if (fs::canonical(it->path(), linkEc) == target && !linkEc) {
            names.push_back(it->path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

PortInfo Describe(const fs::path& entry, const fs::path& sysRoot, const fs::path& devPath,
                  const fs::path& devRoot) {
    PortInfo port{devPath.string(), {}};
    port.byId = ByIdNames(devRoot, devPath);
    std::vector<std::string> parts = port.byId;
    const fs::path usb = UsbDeviceOf(entry, sysRoot);
    if (!usb.empty()) {
        port.usbSerial = ReadAttribute(usb / "serial");
        const std::pair<const char*, const char*> fields[] = {
            {"manufacturer", "Maker: "}, {"product", "Product: "}, {"serial", "Serial number: "}};
        for (const auto& [file, label] : fields) {
            const std::string value = ReadAttribute(usb / file);
            if (!value.empty()) {
                parts.push_back(label + value);
            }
        }
    }
    std::error_code ec;
    const fs::path driver = fs::read_symlink(entry / "device" / "driver", ec);
    if (!ec && !driver.filename().empty()) {
        parts.push_back("Driver: " + driver.filename().string());
    }
    for (const std::string& part : parts) {
        port.description += (port.description.empty() ? "" : "\n") + part;
    }
    return port;
}

}  // namespace

std::vector<PortInfo> DiscoverPorts(const std::string& sysRoot, const std::string& devRoot) {
    std::vector<PortInfo> ports;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(sysRoot) / "class" / "tty", ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        std::error_code entryEc;
        // Virtual terminals, pseudo-terminals and the console have no device.
        if (!fs::exists(entry / "device", entryEc)) {
            continue;
        }
        if (name.rfind("ttyS", 0) == 0 && name.size() > 4 &&
            std::isdigit(static_cast<unsigned char>(name[4])) && !IsRealLegacyPort(entry)) {
            continue;
        }
        const fs::path devPath = fs::path(devRoot) / name;
        if (!fs::exists(devPath, entryEc)) {
            continue;  // no device node: nothing to open
        }
        ports.push_back(Describe(entry, sysRoot, devPath, devRoot));
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return NaturalLess(a.path, b.path); });
    return ports;
}

bool NaturalLess(const std::string& a, const std::string& b) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t iEnd = i;
            std::size_t jEnd = j;
            while (iEnd < a.size() && isDigit(a[iEnd])) {
                ++iEnd;
            }
            while (jEnd < b.size() && isDigit(b[jEnd])) {
                ++jEnd;
            }
            // Compare the values: without leading zeros, the longer run is
            // larger; equal lengths compare digit by digit.
            std::size_t iSig = i;
            std::size_t jSig = j;
            while (iSig + 1 < iEnd && a[iSig] == '0') {
                ++iSig;
            }
            while (jSig + 1 < jEnd && b[jSig] == '0') {
                ++jSig;
            }
            const std::string_view x(a.data() + iSig, iEnd - iSig);
            const std::string_view y(b.data() + jSig, jEnd - jSig);
            if (x.size() != y.size()) {
                return x.size() < y.size();
            }
            if (x != y) {
                return x < y;
            }
            // Same value: fewer leading zeros first, so the order stays strict.
            if (iEnd - i != jEnd - j) {
                return iEnd - i < jEnd - j;
            }
            i = iEnd;
            j = jEnd;
            continue;
        }
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) {
            return ca < cb;
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}
