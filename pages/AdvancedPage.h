// The Advanced page: low-power card detection (power mode, wake-up time,
// calibration), the card scan and the engineering scan, single register read
// and write, and the per-technology register setup table.
#pragma once

#include <string>
#include <string_view>

#include <QString>

#include "Console.h"
#include "ProtocolPage.h"

class QComboBox;
class QPushButton;

// The page is also the channel's view of the Scan button: the channel reads
// its caption before every send and turns "Stop" back into "Scan" after it
// has stopped the running scan.
class AdvancedPage : public ProtocolPage, public IScanButton {
    Q_OBJECT
public:
    static constexpr char kTemplateName[] = "advanced-page";
    // Longest write or setup line the reader takes, terminator included.
    static constexpr std::size_t kLineLimit = 31;
    // How long Config Setup and Clear wait for each line's "OK".
    static constexpr int kStepTimeoutMs = 2000;

    explicit AdvancedPage(IReaderHost& host, QWidget* parent = nullptr);

    // Controls to members (save true) or members to controls (save false).
    void UpdateData(bool save);

    // Refills the register address list for sector 0 or 1, selects "00".
    void FillRegisterAddresses(int sectorNumber);

    // Besides the push buttons, the combo boxes that send on a change (power
    // mode, wake-up time) and the sector combo box.
    void SetCommandsEnabled(bool enabled) override;

    // IScanButton, over the Scan button's caption.
    std::string Caption() const override;
    void SetCaption(const std::string& caption) override;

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

    // Members bound to the controls, in binding order. Texts go out exactly as
    // typed, one byte per character (text outside Latin-1 is refused).
    int powerMode = 1;   // 0 "Deep Sleep1", 1 "Sleep", 2 "Normal"
    int wakeupTime = 2;  // 0 "100 ms" .. 3 "1000 ms"
    QPushButton* scanButton = nullptr;
    QComboBox* powerModeList = nullptr;
    QComboBox* wakeupTimeList = nullptr;
    int sector = 0;
    int regAddress = 0;
    QComboBox* regAddressList = nullptr;
    QString regValue;
    int scanNfcA = 1;
    int scanNfcB = 1;
    int scanNfcV = 1;
    QPushButton* engineerTestButton = nullptr;
    QString setupB0_13 = QStringLiteral("17");
    QString setupA0_13 = QStringLiteral("10");
    QString setupA0_17 = QStringLiteral("3B");
    QString setupB0_17 = QStringLiteral("01");
    QString setupA0_39 = QStringLiteral("10");
    QString setupB0_39 = QStringLiteral("06");
    QString setupA0_3A = QStringLiteral("00");
    QString setupB0_3A = QStringLiteral("00");
    QString setupA1_10 = QStringLiteral("00");
    QString setupB1_10 = QStringLiteral("00");
    QString setupA1_11 = QStringLiteral("03");
    QString setupB1_11 = QStringLiteral("02");
    QString setupA1_12 = QStringLiteral("10");
    QString setupB1_12 = QStringLiteral("10");
    QString setupA1_13 = QStringLiteral("12");
    QString setupB1_13 = QStringLiteral("27");

private:
    int TechnologyMask() const;
    std::string SelectedAddress() const;
    // Sends one line of a waiting sequence and waits for its "OK". False
    // when the sequence must stop: the line was refused (no port), no "OK"
    // came in time (a console line says so) or the window is closing.
    bool SendStep(std::string_view button, const std::string& line, bool clearConsole,
                  int linesLeft);
    bool MayStartSequence() const;
};
