#include "PortSetup.h"

#include <utility>

#include "Settings.h"
#include <sys/stat.h>

namespace {

constexpr const char* kSection = "Setting";
constexpr const char* kKey = "COM";

}  // namespace

PortSetup::PortSetup(IComList& list, CSerialPort& port, CommandChannel& channel,
                     ISerialOwner& owner, PortSetupOptions options)
    : list_(list), port_(port), channel_(channel), owner_(owner), options_(std::move(options)) {
    if (!options_.fixedPorts.empty()) {
        options_.rememberPosition = false;
    }
}

std::vector<PortInfo> PortSetup::EnumerateComPorts() const {
    if (!options_.fixedPorts.empty()) {
        std::vector<PortInfo> ports;
        for (const std::string& path : options_.fixedPorts) {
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
}

void PortSetup::InitComList() {
    FillList(EnumerateComPorts());
    requestedPosition_ = 0;
    if (options_.rememberPosition) {
        IniFile settings;
        settings.Load(SettingsPath());  // missing or garbled: the fallback 0
        requestedPosition_ = settings.GetInt(kSection, kKey, 0);
    }
    list_.SetSelection(requestedPosition_);
    if (list_.Count() > 0) {
        OpenComPort();
    }
}

void PortSetup::OpenComPort() {
    const int position = list_.Selection();
    if (position < 0 || position >= list_.Count()) {
        if (requestedPosition_ >= list_.Count()) {
            channel_.AddConsoleLine(
                "No port opened: the remembered position " + std::to_string(requestedPosition_) +
                " is past the end of the port list (" + std::to_string(list_.Count()) +
                " entries). Pick a port from the list.");
        } else {
            channel_.AddConsoleLine("No port opened: no entry of the port list is selected.");
        }
        return;
    }
    const std::string path = list_.Text(position);
    if (port_.Open(&owner_, path, 115200, 'N', 8, 1.0, EV_RXCHAR, 2048)) {
        channel_.AddConsoleLine(path + " ready");
        port_.StartMonitorThread();
        channel_.SetConnected(true);
        channel_.SendCommand("info\r", true);
    } else {
        const int err = port_.LastOpenError();
        port_.Close();
        channel_.AddConsoleLine("Failed to open com port");
        channel_.AddConsoleLine(OpenFailureReason(path, err));
        channel_.SetConnected(false);
    }
    list_.SetSelection(position);
}

void PortSetup::OnComSelChange() {
    const int position = list_.Selection();
    requestedPosition_ = position;
    if (options_.rememberPosition && position >= 0) {
        IniFile settings;
        const std::string path = SettingsPath();
        struct stat info {};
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
    port_.Close();
    OpenComPort();
}

void PortSetup::OnRefresh() {
    const std::vector<PortInfo> ports = EnumerateComPorts();
    port_.Close();
    FillList(ports);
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
    const std::string path = port_.Device();
    port_.Close();
    channel_.SetConnected(false);
    channel_.AddConsoleLine("The reader on " + (path.empty() ? std::string("the port") : path) +
                            " was disconnected. Press Refresh to open it again.");
}
