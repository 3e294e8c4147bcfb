/*
 * Keeps the port list, the remembered list position and the open port in step. Ports come from the
 * fixed paths, the injected discover function or DiscoverPorts. FillList pushes them into IComList
 * and mirrors them in listed_, which is read back by index. open_ records the entry last opened
 * and lost_ the one that vanished: OnPortLost sets lost_, OnDevicesChanged reopens it when the
 * same adapter shows up among the added paths, and OnComSelChange or OnRefresh clears it.
 * Positions are saved in the settings file under section "Setting", key "COM".
 */
#include "PortSetup.h"

#include <algorithm>
#include <utility>

#include "DeviceMonitor.h"
#include "Settings.h"
#include <sys/stat.h>

namespace {

constexpr const char* kSection = "Setting";
constexpr const char* kKey = "COM";

}  // namespace

PortSetup::PortSetup(IComList& list, CSerialPort& port, CommandChannel& channel,
                     ISerialOwner& owner, PortSetupOptions options)
    : list_(list), port_(port), channel_(channel), owner_(owner), options_(std::move(options)) {
    // With fixed ports, neither InitComList nor SavePosition ever touches the settings file.
    if (!options_.fixedPorts.empty()) {
        options_.rememberPosition = false;
    }
}

std::vector<PortInfo> PortSetup::EnumerateComPorts() const {
    if (!options_.fixedPorts.empty()) {
        std::vector<PortInfo> ports;
        for (const std::string& path : options_.fixedPorts) {
            // A fixed path carries no description, by-id names or USB serial; they stay empty.
            ports.push_back(PortInfo{path, {}});
        }
        return ports;
    }
    return options_.discover ? options_.discover() : DiscoverPorts();
}

std::string PortSetup::SettingsPath() const {
    return options_.settingsPath.empty() ? SettingsFilePath() : options_.settingsPath;
}

void PortSetup::FillList(const std::vector<PortInfo>& ports) {
    list_.Reset();
    for (const PortInfo& port : ports) {
        list_.Add(port);
    }
    // listed_ keeps the list's order, so list entry i is listed_[i].
    listed_ = ports;
}

void PortSetup::InitComList() {
    FillList(EnumerateComPorts());
    // Starts at 0, so without remembering the first entry is chosen. A stored position past the
    // end leaves nothing selected, and OpenSelected then names that position.
    requestedPosition_ = 0;
    if (options_.rememberPosition) {
        IniFile settings;
        settings.Load(SettingsPath());  // missing or garbled: the fallback 0
        requestedPosition_ = settings.GetInt(kSection, kKey, 0);
    }
    list_.SetSelection(requestedPosition_);
    // With an empty list nothing is opened and nothing is said here.
    if (list_.Count() > 0) {
        OpenComPort();
    }
}

void PortSetup::OpenComPort() {
    OpenSelected(true);
}

bool PortSetup::OpenSelected(bool reportFailure) {
    const int position = list_.Selection();
    if (position < 0 || position >= list_.Count()) {
        // For example, a remembered 3 with 2 entries gives the past-the-end message. A missing
        // selection with an in-range position gives the other message.
        if (requestedPosition_ >= list_.Count()) {
            channel_.AddConsoleLine(
                "No port opened: the remembered position " + std::to_string(requestedPosition_) +
                " is past the end of the port list (" + std::to_string(list_.Count()) +
                " entries). Pick a port from the list.");
        } else {
            channel_.AddConsoleLine("No port opened: no entry of the port list is selected.");
        }
        return false;
    }
    const std::string path = list_.Text(position);
    const auto at = static_cast<std::size_t>(position);
    // The listed entry is reused only while that index still shows the same path, so open_ keeps
    // the adapter's identity. Otherwise only the path is known.
    open_ = at < listed_.size() && listed_[at].path == path ? listed_[at] : PortInfo{path, {}};
    if (port_.Open(&owner_, path, 115200, 'N', 8, 1.0, 2048)) {
        channel_.Log().NotePortOpened();
        channel_.AddConsoleLine(path + " ready");
        port_.StartMonitorThread();
        channel_.SetConnected(true);
        // The info command goes out at once, with the console cleared.
        channel_.SendCommand("info\r", true);
        list_.SetSelection(position);
        return true;
    }
    const int err = port_.LastOpenError();
    port_.Close();
    if (reportFailure) {
        channel_.AddConsoleLine("Failed to open com port");
        channel_.AddConsoleLine(OpenFailureReason(path, err));
    }
    // The link is marked not connected even when the failure is not reported.
    channel_.SetConnected(false);
    list_.SetSelection(position);
    return false;
}

void PortSetup::OnComSelChange() {
    const int position = list_.Selection();
    // Records the user's index even when it is -1; SavePosition ignores negative positions.
    requestedPosition_ = position;
    lost_.reset();  // the user chose: the lost adapter is no longer awaited
    SavePosition(position);
    // The old port is released before the new pick is tried, even if that open then fails.
    port_.Close();
    OpenComPort();
}

void PortSetup::SavePosition(int position) {
    if (options_.rememberPosition && position >= 0) {
        IniFile settings;
        const std::string path = SettingsPath();
        struct stat info {};
        // The save is refused only when loading fails and the file exists; a missing file is
        // written afresh.
        if (!settings.Load(path) && ::stat(path.c_str(), &info) == 0) {
            // There but unreadable, too large or not text: replacing it
            // with one line would lose it.
            channel_.AddConsoleLine("The port choice was not saved: " + settings.error() +
                                    "; it was left as it is.");
        } else {
            settings.Set(kSection, kKey, std::to_string(position));  // keeps all else
            if (!settings.Save(path)) {
                channel_.AddConsoleLine("The port choice was not saved: " + settings.error());
            }
        }
    }
}

void PortSetup::OnRefresh() {
    lost_.reset();
    const std::vector<PortInfo> ports = EnumerateComPorts();
    port_.Close();
    FillList(ports);
    // Refresh always selects the first entry, ignores the remembered position and saves nothing.
    requestedPosition_ = 0;
    list_.SetSelection(0);
    if (list_.Count() > 0) {
        OpenComPort();
    } else {
        channel_.SetConnected(false);
        channel_.AddConsoleLine("No serial port found.");
    }
}

void PortSetup::OnPortLost() {
    if (port_.IsOpen() && !port_.IsLost()) {
        return;  // a late notice about a port that has been closed and opened again since
    }
    // The device path is taken before Close.
    const std::string path = port_.Device();
    port_.Close();
    channel_.SetConnected(false);
    if (!path.empty()) {
        // When the vanished path is the one last opened, its by-id names and serial are kept for
        // SameAdapter.
        lost_ = open_.path == path ? open_ : PortInfo{path, {}};
        const int position = list_.Selection();
        // The entry is marked only if the selected entry shows that path.
        if (position >= 0 && list_.Text(position) == path) {
            list_.MarkLost(position);
        }
    }
    channel_.AddConsoleLine("The reader on " + (path.empty() ? std::string("the port") : path) +
                            " was disconnected. Press Refresh to open it again.");
}

void PortSetup::RefillKeepingSelection(std::vector<PortInfo> ports) {
    // The lost port wins over the open one; with neither, kept is empty and the selection becomes
    // -1.
    const std::string kept =
        lost_ ? lost_->path : (port_.IsOpen() ? port_.Device() : std::string());
    const auto has = [&ports](const std::string& path) {
        return std::any_of(ports.begin(), ports.end(),
                           [&path](const PortInfo& p) { return p.path == path; });
    };
    if (!kept.empty() && !has(kept)) {
        // The open or lost port stays listed even when its node is gone.
        ports.push_back(lost_ ? *lost_ : open_);
        // For example, a kept ttyUSB10 is re-added after ttyUSB2, not before it.
        std::sort(ports.begin(), ports.end(),
                  [](const PortInfo& a, const PortInfo& b) { return NaturalLess(a.path, b.path); });
    }
    FillList(ports);
    int selection = -1;
    // With no match, selection stays -1 and the list ends up with nothing selected.
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        if (!kept.empty() && listed_[i].path == kept) {
            selection = static_cast<int>(i);
        }
    }
    list_.SetSelection(selection);
    if (lost_ && selection >= 0) {
        list_.MarkLost(selection);
    }
}

PortSetup::Reopen PortSetup::OnDevicesChanged(const std::vector<std::string>& added, bool reconnect,
                                              bool quiet) {
    std::vector<PortInfo> ports = EnumerateComPorts();
    // With fixed ports the list is not rebuilt, but a lost port can still be reopened.
    if (options_.fixedPorts.empty()) {
        RefillKeepingSelection(ports);
    }
    if (!reconnect || !lost_ || (port_.IsOpen() && !port_.IsLost())) {
        return Reopen::None;
    }
    // Only an adapter that has just appeared can be the lost one back; a
    // second adapter plugged meanwhile never takes its place.
    for (const PortInfo& port : ports) {
        // A port must both be newly added and match the lost adapter.
        if (std::find(added.begin(), added.end(), port.path) == added.end() ||
            !SameAdapter(*lost_, port)) {
            continue;
        }
        const PortInfo back = port;
        lost_.reset();
        // back is in ports, so find_if always finds it here.
        FillList(ports);  // the lost entry has served its turn
        const auto it = std::find_if(listed_.begin(), listed_.end(),
                                     [&back](const PortInfo& p) { return p.path == back.path; });
        const int position = static_cast<int>(it - listed_.begin());
        // The settings file is written only when the reopened port sits at a new position.
        if (position != requestedPosition_) {
            SavePosition(position);
        }
        requestedPosition_ = position;
        list_.SetSelection(position);
        port_.Close();
        // With quiet, a failed open adds no console lines.
        if (OpenSelected(!quiet)) {
            channel_.AddConsoleLine(back.path + " reconnected");
            return Reopen::Reopened;
        }
        lost_ = back;  // it failed to open: still awaited
        // The failed port is restored as lost, so it stays listed, selected and marked for the
        // next try.
        RefillKeepingSelection(ports);
        return Reopen::Failed;
    }
    return Reopen::None;
}
