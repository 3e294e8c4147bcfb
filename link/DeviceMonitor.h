// Serial devices as they come and go: an interface with a descriptor that
// turns readable when there is news, a udev implementation for the machine's
// adapters, and an inotify one that follows given paths (a symlink
// re-pointed at a new device, a pseudo-terminal). Tests use a double.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PortDiscovery.h"

struct DeviceEvent {
    enum class Kind { Added, Removed };
    Kind kind;
    std::string path;  // the device node or the watched path
};

class IDeviceMonitor {
public:
    virtual ~IDeviceMonitor() = default;
    // Readable (POLLIN) when ReadEvents() has something; -1 when the
    // monitor could not be set up (then Error() says why).
    virtual int Fd() const = 0;
    // Takes the events that are ready, without blocking.
    virtual std::vector<DeviceEvent> ReadEvents() = 0;
    virtual std::string Error() const { return {}; }
};

// udev's tty subsystem, after udev's rules have run (permissions and the
// /dev/serial/by-id links are in place).
std::unique_ptr<IDeviceMonitor> MakeUdevMonitor();

// The given paths, by their folders' inotify events: a path created or moved
// into place is Added, one deleted or moved away Removed.
std::unique_ptr<IDeviceMonitor> MakePathWatcher(const std::vector<std::string>& paths);

// Whether `found` is the adapter that `lost` was: the same /dev/serial/by-id
// name, else the same USB serial number, else (no identity known) the same
// path.
bool SameAdapter(const PortInfo& lost, const PortInfo& found);
