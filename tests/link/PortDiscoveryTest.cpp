// Port discovery on a fake sysfs and /dev tree in a temporary folder.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "PortDiscovery.h"
#include <gtest/gtest.h>

using namespace linktest;
namespace fs = std::filesystem;

namespace {

// A tree shaped like the kernel's: /sys/class/tty/<name> links into
// /sys/devices, whose tty node has a "device" link up to the port device.
class FakeSystem {
public:
    // The class and by-id folders exist from the start, so a system with no ttys still has the
    // expected layout.
    FakeSystem() : sys_(dir_.Path() / "sys"), dev_(dir_.Path() / "dev") {
        fs::create_directories(sys_ / "class" / "tty");
        fs::create_directories(dev_ / "serial" / "by-id");
        fs::create_directories(sys_ / "bus" / "platform" / "drivers" / "serial8250");
    }

    // A tty under `deviceDir` (relative to /sys/devices), bound to `driver`.
    void AddTty(const std::string& name, const std::string& deviceDir, const std::string& driver,
                bool withNode = true) {
        const fs::path device = sys_ / "devices" / deviceDir;
        const fs::path node = device / "tty" / name;
        fs::create_directories(node);
        // The links are relative, as in the kernel's sysfs, so they resolve inside the temporary
        // folder. For example, node <dev>/tty/<name> points "device" at "../..".
        fs::create_directory_symlink(fs::relative(device, node), node / "device");
        // Several ttys can share one device, as the three serial8250 ones do. Only the first one
        // creates its driver link.
        if (!driver.empty() && !fs::exists(device / "driver")) {
            const fs::path drv = sys_ / "bus" / "drivers" / driver;
            fs::create_directories(drv);
            fs::create_directory_symlink(fs::relative(drv, device), device / "driver");
        }
        fs::create_directory_symlink(fs::relative(node, sys_ / "class" / "tty"),
                                     sys_ / "class" / "tty" / name);
        // With withNode false the tty has no /dev entry, and ListsRealSerialDevicesInNaturalOrder
        // expects ttyUSB3 to be left out.
        if (withNode) {
            WriteFile(dev_ / name, "");
        }
    }
    // A terminal with no device behind it (virtual console, pty).
    void AddVirtual(const std::string& name) {
        // Virtual terminals have no "device" link, and the listing test expects all of them to be
        // left out.
        fs::create_directories(sys_ / "devices" / "virtual" / "tty" / name);
        fs::create_directory_symlink(
            fs::relative(sys_ / "devices" / "virtual" / "tty" / name, sys_ / "class" / "tty"),
            sys_ / "class" / "tty" / name);
        WriteFile(dev_ / name, "");
    }
    void Attribute(const std::string& relative, const std::string& value) {
        // Attribute values end with a newline, like sysfs files.
        WriteFile(sys_ / "devices" / relative, value + "\n");
    }
    void ById(const std::string& name, const std::string& target) {
        // The by-id link is relative, from dev/serial/by-id up to dev/<target>.
        fs::create_symlink(fs::path("../..") / target, dev_ / "serial" / "by-id" / name);
    }

    std::vector<PortInfo> Discover() const { return DiscoverPorts(sys_.string(), dev_.string()); }
    std::string Dev(const std::string& name) const { return (dev_ / name).string(); }

private:
    TempDir dir_;
    fs::path sys_;
    fs::path dev_;
};

std::vector<std::string> Paths(const std::vector<PortInfo>& ports) {
    std::vector<std::string> paths;
    for (const PortInfo& port : ports) {
        paths.push_back(port.path);
    }
    return paths;
}

// It returns nullptr when no port has that path, which the callers' ASSERT_NE guards against.
const PortInfo* Find(const std::vector<PortInfo>& ports, const std::string& path) {
    const auto it = std::find_if(ports.begin(), ports.end(),
                                 [&](const PortInfo& port) { return port.path == path; });
    return it == ports.end() ? nullptr : &*it;
}

}  // namespace

TEST(PortDiscovery, ListsRealSerialDevicesInNaturalOrder) {
    FakeSystem system;
    const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-2";
    system.AddTty("ttyUSB10", usb + "/1-2:1.0/ttyUSB10", "ftdi_sio");
    system.AddTty("ttyUSB2", "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB2", "ch341");
    system.AddTty("ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0", "cdc_acm");
    system.AddTty("ttyAMA0", "platform/fe201000.serial", "uart-pl011");
    // Kept: ttyS0 sits on a PNP device, and ttyS4's placeholder has a nonzero type. Dropped:
    // ttyS1, which has no type file, ttyS5, whose type is 0, ttyUSB3, which has no node, and the
    // virtual terminals. The order is natural, so ttyUSB2 comes before ttyUSB10.
    system.AddTty("ttyS0", "pnp0/00:04", "serial");               // PNP COM1, real
    system.AddTty("ttyS1", "platform/serial8250", "serial8250");  // placeholder, no type file
    system.AddTty("ttyS4", "platform/serial8250", "serial8250");  // placeholder that answers
    system.Attribute("platform/serial8250/tty/ttyS4/type", "4");
    system.AddTty("ttyS5", "platform/serial8250", "serial8250");
    system.Attribute("platform/serial8250/tty/ttyS5/type", "0");  // PORT_UNKNOWN
    system.AddTty("ttyUSB3", "pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/ttyUSB3", "ftdi_sio",
                  false);  // no /dev node
    system.AddVirtual("tty0");
    system.AddVirtual("ttyS99x");
    system.AddVirtual("console");

    EXPECT_EQ(Paths(system.Discover()),
              (std::vector<std::string>{system.Dev("ttyACM0"), system.Dev("ttyAMA0"),
                                        system.Dev("ttyS0"), system.Dev("ttyS4"),
                                        system.Dev("ttyUSB2"), system.Dev("ttyUSB10")}));
}

TEST(PortDiscovery, DescribesTheAdapterFromSysfsAndById) {
    FakeSystem system;
    const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-2";
    system.AddTty("ttyUSB0", usb + "/1-2:1.0/ttyUSB0", "ftdi_sio");
    // The attributes sit on the USB device, the parent of the interface folder the tty hangs
    // under, so discovery has to look upward. idVendor is set but does not appear in the expected
    // description.
    system.Attribute(usb + "/idVendor", "0403");
    system.Attribute(usb + "/manufacturer", "FTDI");
    system.Attribute(usb + "/product", "FT232R USB UART");
    system.Attribute(usb + "/serial", "A10KZP3R");
    system.ById("usb-FTDI_FT232R_USB_UART_A10KZP3R-if00-port0", "ttyUSB0");
    system.AddTty("ttyS0", "pnp0/00:04", "serial");
    // ttyS0 has a by-id link but no USB attributes, so its description is only that link's name
    // and the driver.
    system.ById("unrelated", "ttyS0");

    const std::vector<PortInfo> ports = system.Discover();
    const PortInfo* adapter = Find(ports, system.Dev("ttyUSB0"));
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->description,
              "usb-FTDI_FT232R_USB_UART_A10KZP3R-if00-port0\nMaker: FTDI\nProduct: FT232R USB "
              "UART\nSerial number: A10KZP3R\nDriver: ftdi_sio");
    const PortInfo* uart = Find(ports, system.Dev("ttyS0"));
    ASSERT_NE(uart, nullptr);
    EXPECT_EQ(uart->description, "unrelated\nDriver: serial");
}

TEST(PortDiscovery, NoSysfsGivesNoPorts) {
    TempDir dir;
    // A sysfs root that is missing gives an empty list instead of an error.
    EXPECT_TRUE(DiscoverPorts(dir / "missing", dir / "dev").empty());
}

TEST(PortDiscovery, NaturalOrderComparesDigitRunsAsNumbers) {
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"ttyUSB2", "ttyUSB10", true},
        {"ttyUSB10", "ttyUSB2", false},
        {"ttyACM0", "ttyUSB0", true},
        {"ttyS1", "ttyS1", false},
        {"ttyS01", "ttyS1", false},
        {"ttyS1", "ttyS01", true},  // same value: shorter first
        {"ttyS1", "ttyS1a", true},
        {"ttyS", "ttyS0", true},
        {"a9b2", "a9b10", true},
        {"/dev/ttyUSB99", "/dev/ttyUSB100", true},
        {"", "a", true},
        {"a", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}
