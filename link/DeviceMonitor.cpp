/*
 * Turns serial devices appearing and disappearing into `DeviceEvent` lists, from either udev's tty
 * subsystem or inotify watches on the folders of given paths. Each monitor exposes a non-blocking
 * descriptor for the caller to poll, and `ReadEvents` drains everything ready into Added or
 * Removed events. If setup fails, the descriptor stays -1 and `Error` holds the reason.
 * `SameAdapter` decides whether a newly found port is one that was lost, using the strongest
 * identity the lost port has.
 */
#include "DeviceMonitor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <libudev.h>
#include <map>
#include <unistd.h>

#include <sys/inotify.h>

namespace {

class UdevMonitor : public IDeviceMonitor {
public:
    // Every early return leaves `fd_` at -1, so a caller polling `Fd()` sees the monitor as
    // unusable. A monitor created before a failed filter or enable step is still released by the
    // destructor.
    UdevMonitor() {
        udev_ = udev_new();
        if (udev_ == nullptr) {
            error_ = "udev is not available";
            return;
        }
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ == nullptr ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0) {
            error_ = std::string("the udev monitor could not be set up: ") + std::strerror(errno);
            return;
        }
        fd_ = udev_monitor_get_fd(monitor_);
    }
    ~UdevMonitor() override {
        if (monitor_ != nullptr) {
            udev_monitor_unref(monitor_);
        }
        if (udev_ != nullptr) {
            udev_unref(udev_);
        }
    }
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    int Fd() const override { return fd_; }
    std::string Error() const override { return error_; }

    // Only "add" and "remove" actions that carry a device node become events; any other action is
    // dropped. Each received device is unreferenced either way.
    std::vector<DeviceEvent> ReadEvents() override {
        std::vector<DeviceEvent> events;
        if (monitor_ == nullptr) {
            return events;
        }
        // The monitor's socket is non-blocking: this ends when it is empty.
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            const char* action = udev_device_get_action(device);
            const char* node = udev_device_get_devnode(device);
            if (action != nullptr && node != nullptr) {
                if (std::strcmp(action, "add") == 0) {
                    events.push_back({DeviceEvent::Kind::Added, node});
                } else if (std::strcmp(action, "remove") == 0) {
                    events.push_back({DeviceEvent::Kind::Removed, node});
                }
            }
            udev_device_unref(device);
        }
        return events;
    }

private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int fd_ = -1;
    std::string error_;
};

class PathWatcher : public IDeviceMonitor {
public:
    // Each path is watched through its parent folder, so a node can be reported even when it does
    // not exist yet. For example, "/dev/ttyUSB0" watches "/dev" for the name "ttyUSB0", and a bare
    // "ttyX" watches ".". Paths in the same folder get the same watch descriptor back and share
    // one `watched_` entry.
    explicit PathWatcher(const std::vector<std::string>& paths) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            error_ = std::string("inotify: ") + std::strerror(errno);
            return;
        }
        for (const std::string& path : paths) {
            const std::filesystem::path full(path);
            std::string folder = full.parent_path().string();
            if (folder.empty()) {
                folder = ".";
            }
            const int watch = ::inotify_add_watch(
                fd_, folder.c_str(),
                IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB | IN_DONT_FOLLOW);
            if (watch < 0) {
                // A folder that cannot be watched only skips its path; `Error` then keeps the last
                // such message while the descriptor still serves the other paths.
                error_ = "cannot watch " + folder + ": " + std::strerror(errno);
                continue;
            }
            watched_[watch].emplace_back(full.filename().string(), path);
        }
    }
    ~PathWatcher() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PathWatcher(const PathWatcher&) = delete;
    PathWatcher& operator=(const PathWatcher&) = delete;

    int Fd() const override { return fd_; }
    std::string Error() const override { return error_; }

    std::vector<DeviceEvent> ReadEvents() override {
        std::vector<DeviceEvent> events;
        // The buffer has room for at least 16 events whose names have the longest length allowed.
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            // Zero or a negative result (EAGAIN on the non-blocking descriptor, or any error) ends
            // the drain.
            if (got <= 0) {
                break;  // EAGAIN: nothing more for now
            }
            for (ssize_t at = 0; at < got;) {
                inotify_event event{};
                // The header is copied out rather than read through a cast pointer. The name bytes
                // follow it, and `len` includes their terminator and padding, so `at` lands on the
                // next header.
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + static_cast<ssize_t>(sizeof event);
                at += static_cast<ssize_t>(sizeof event + event.len);
                // An event without a name concerns the watched folder itself, not a file in it.
                if (event.len == 0) {
                    continue;
                }
                const auto folder = watched_.find(event.wd);
                if (folder == watched_.end()) {
                    continue;
                }
                for (const auto& [file, path] : folder->second) {
                    if (file != name) {
                        continue;
                    }
                    // Only deletion or a move away counts as Removed; creation, a move in and an
                    // attribute change all count as Added.
                    const bool gone = (event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
                    events.push_back(
                        {gone ? DeviceEvent::Kind::Removed : DeviceEvent::Kind::Added, path});
                }
            }
        }
        return events;
    }

private:
    int fd_ = -1;
    // Keyed by inotify watch descriptor; each pair is a file name in that folder and the path it
    // was asked for.
    std::map<int, std::vector<std::pair<std::string, std::string>>> watched_;  // name, path
    std::string error_;
};

// True when any name occurs in both lists, so an empty list on either side gives false.
bool ShareAName(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&b](const std::string& name) {
        return std::find(b.begin(), b.end(), name) != b.end();
    });
}

}  // namespace

std::unique_ptr<IDeviceMonitor> MakeUdevMonitor() {
    return std::make_unique<UdevMonitor>();
}

std::unique_ptr<IDeviceMonitor> MakePathWatcher(const std::vector<std::string>& paths) {
    return std::make_unique<PathWatcher>(paths);
}

// The lost port's best known identity picks the rule. If it had by-id names, only a shared name
// matches, and a found port with none never does. A USB serial is compared only when there are no
// by-id names.
bool SameAdapter(const PortInfo& lost, const PortInfo& found) {
    if (!lost.byId.empty()) {
        return ShareAName(lost.byId, found.byId);
    }
    if (!lost.usbSerial.empty()) {
        return lost.usbSerial == found.usbSerial;
    }
    return lost.path == found.path;
}
