// The Advanced page: low-power card detection (power mode, wake-up time,
// calibration), the card scan and the engineering scan, single register read
// and write, and the per-technology register setup table.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <QString>

#include "ProtocolPage.h"

class QComboBox;
class QPushButton;

class AdvancedPage : public ProtocolPage {
    Q_OBJECT
public:
    // Control IDs in the template (the setup table's edits are listed with
    // their lines in the source).
    enum Id : int {
        kRegValueEdit = 1003,
        kEngineerTest = 1004,
        kReadAll = 1005,
        kRegAddressBox = 1006,
        kCdCalibration = 1007,
        kDefault = 1008,
        kRead = 1010,
        kScan = 1011,
        kWrite = 1026,
        kConfigSetup = 1027,
        kConfigClear = 1028,
        kPowerModeBox = 1035,
        kWakeupTimeBox = 1036,
        kSectorBox = 1037,
        kNfcA = 1041,
        kNfcB = 1042,
        kNfcV = 1043,
    };

    static constexpr char kTemplateName[] = "advanced-page";
    // Longest write or setup line the reader takes, terminator included.
    static constexpr std::size_t kLineLimit = 31;
    // How long Config Setup and Clear wait for each line's "OK".
    static constexpr int kStepTimeoutMs = 2000;
    // Lines of the register setup table, in the order Config Setup sends them.
    static constexpr std::size_t kSetupLines = 16;

    explicit AdvancedPage(IReaderHost& host, QWidget* parent = nullptr);

    // Refills the register address list for sector 0 or 1, selects "00".
    void FillRegisterAddresses(int sectorNumber);

    // Besides the push buttons, the combo boxes that send on a change (power
    // mode, wake-up time) and the sector combo box.
    void SetCommandsEnabled(bool enabled) override;

    // Shows the session's scan state on the Scan button ("Stop" while running).
    void ShowScanState(bool running);
    // The board went away: no scan and no engineering scan runs any more.
    void ShowBoardGone();

    int Sector() const { return sector_; }
    // The setup table's field for line `line` (0 to kSetupLines - 1), as
    // last taken in from its edit.
    const QString& SetupValue(std::size_t line) const;

    void OnCdCalibration();
    void OnSelchangePowerMode();
    void OnSelchangeWakeupTime();
    void OnScan();
    void OnRegRead();
    void OnRegReadAll();
    void OnRegDefault();
    void OnSelchangeSector();
    void OnRegWrite();
    void OnEngineerTest();
    void OnConfigSetup();
    void OnConfigClear();

private:
    int TechnologyMask() const;
    std::string SelectedAddress() const;
    // Sends one line of a waiting sequence and waits for its "OK". False
    // when the sequence must stop: the line was refused (no port), no "OK"
    // came in time (a console line says so) or the window is closing.
    bool SendStep(std::string_view button, const std::string& line, bool clearConsole,
                  int linesLeft);
    bool MayStartSequence() const;

    QPushButton* scanButton_ = nullptr;
    QPushButton* engineerTestButton_ = nullptr;
    QComboBox* powerModeList_ = nullptr;
    QComboBox* wakeupTimeList_ = nullptr;
    QComboBox* regAddressList_ = nullptr;

    // Fields bound to the controls. Texts go out exactly as typed, one byte
    // per character (text outside Latin-1 is refused).
    int powerMode_ = 1;   // 0 "Deep Sleep1", 1 "Sleep", 2 "Normal"
    int wakeupTime_ = 2;  // 0 "100 ms" .. 3 "1000 ms"
    int sector_ = 0;
    int regAddress_ = 0;
    QString regValue_;
    int scanNfcA_ = 1;
    int scanNfcB_ = 1;
    int scanNfcV_ = 1;
    std::array<QString, kSetupLines> setup_;
};
