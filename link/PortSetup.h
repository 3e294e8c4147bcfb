// Port discovery, the remembered list position and the opening of the chosen
// port: the COM list's logic, with the list itself behind IComList.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CommandChannel.h"
#include "OpenFailure.h"
#include "PortDiscovery.h"
#include "SerialPort.h"

class IComList {
public:
    virtual ~IComList() = default;
    virtual void Reset() = 0;
    virtual void Add(const PortInfo& port) = 0;
    virtual int Count() const = 0;
    virtual int Selection() const = 0;              // -1 when none
    virtual void SetSelection(int index) = 0;       // out of range: no selection
    virtual std::string Text(int index) const = 0;  // the device path
    // Shows the entry as the port that went away (it stays selected).
    virtual void MarkLost(int /*index*/) {}
};

struct PortSetupOptions {
    // Lists exactly these paths instead of discovering (--port, --simulator).
    std::vector<std::string> fixedPorts;
    // Read and write the remembered position; off with fixedPorts.
    bool rememberPosition = true;
    std::string settingsPath;                         // empty: SettingsFilePath()
    std::function<std::vector<PortInfo>()> discover;  // empty: DiscoverPorts()
};

class PortSetup {
public:
    // With fixedPorts, rememberPosition is taken as false whatever it says.
    PortSetup(IComList& list, CSerialPort& port, CommandChannel& channel, ISerialOwner& owner,
              PortSetupOptions options);

    void InitComList();
    // Opens the selected entry. With no entry selected (a remembered
    // position past the end of the list) it opens nothing, says so in the
    // console and leaves the connected flag as it is.
    void OpenComPort();
    void OnComSelChange();
    // Lists the ports again, selects and opens the first. When none is
    // found the link is marked not connected, so sends are refused rather
    // than written into a closed port.
    void OnRefresh();
    // The device went away: close the port, mark the link not connected and
    // say so in the console. Ignored when the port is open and working (the
    // notice came late, after the port was opened again).
    void OnPortLost();

    // What became of the lost adapter when the devices changed.
    enum class Reopen {
        None,      // not back (or not awaited, or reconnecting is off)
        Reopened,  // back and open again
        Failed,    // back but it did not open (not yet given its permissions,
                   // held by another program): still awaited
    };
    // Serial devices came or went: the list follows (a new adapter is added
    // in natural order and not opened; a vanished one is removed unless it
    // is the open or lost one). With `reconnect`, a lost port whose adapter
    // is back (see SameAdapter) is opened again with the steps of a normal
    // opening and the console says "<path> reconnected". With `quiet`, a
    // returning adapter that does not open leaves no console lines (the
    // caller tries again).
    Reopen OnDevicesChanged(const std::vector<std::string>& added, bool reconnect,
                            bool quiet = false);
    // The adapter of the port that went away, until it is back or the user
    // picks another port.
    const std::optional<PortInfo>& LostPort() const { return lost_; }

private:
    // Opens the selected entry; true when it opened. Failures go to the
    // console when `reportFailure`.
    bool OpenSelected(bool reportFailure);
    std::vector<PortInfo> EnumerateComPorts() const;
    void FillList(const std::vector<PortInfo>& ports);
    // The list again, with the open or lost port kept in it and selected.
    void RefillKeepingSelection(std::vector<PortInfo> ports);
    void SavePosition(int position);
    std::string SettingsPath() const;

    IComList& list_;
    CSerialPort& port_;
    CommandChannel& channel_;
    ISerialOwner& owner_;
    PortSetupOptions options_;
    int requestedPosition_ = 0;     // the position last handed to the list
    std::vector<PortInfo> listed_;  // what the list shows, in its order
    PortInfo open_;                 // the entry last opened
    std::optional<PortInfo> lost_;
};
