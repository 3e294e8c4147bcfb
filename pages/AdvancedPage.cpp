/*
 * Drives the advanced page of the reader tool: scan and engineer-test toggles, low-power settings,
 * single register reads and writes, and the register setup table. The constructor looks up
 * controls, connects buttons and user-chosen combo box entries to handlers, and binds controls to
 * member fields. Most handlers first call UpdateData(true) to pull the controls into those fields,
 * then build a command line and pass it to the host. Config Setup and Clear run as sequences of
 * Exchange calls through SendStep, which stops at the first line without a completed reply.
 */
#include "AdvancedPage.h"

#include <array>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "CommandBuilder.h"
#include "PageWiring.h"

namespace {

// One line of the register setup table, in the order Config Setup sends them.
struct SetupStep {
    // The command head, which selects the technology and the sector.
    const char* prefix;
    const char* reg;           // register with its trailing space
    const char* column;        // for console lines: "NFC-A sector 0 13H"
    const char* defaultValue;  // what the field holds at start
    // Control id of the line edit bound to this step's value in setup_.
    int editId;
};

// The order of entries is the order in which the lines are sent; Step() relies on references into
// this very array.
constexpr std::array<SetupStep, AdvancedPage::kSetupLines> kSetupSteps{{
    {"setup -a -s0 ", "13 ", "NFC-A sector 0 13H", "10", 1039},
    {"setup -a -s0 ", "17 ", "NFC-A sector 0 17H", "3B", 1040},
    {"setup -a -s0 ", "39 ", "NFC-A sector 0 39H", "10", 1046},
    {"setup -a -s0 ", "3A ", "NFC-A sector 0 3AH", "00", 1047},
    {"setup -a -s1 ", "10 ", "NFC-A sector 1 10H", "00", 1044},
    {"setup -a -s1 ", "11 ", "NFC-A sector 1 11H", "03", 1045},
    {"setup -a -s1 ", "12 ", "NFC-A sector 1 12H", "10", 1049},
    {"setup -a -s1 ", "13 ", "NFC-A sector 1 13H", "12", 1048},
    {"setup -b -s0 ", "13 ", "NFC-B sector 0 13H", "17", 1056},
    {"setup -b -s0 ", "17 ", "NFC-B sector 0 17H", "01", 1057},
    {"setup -b -s0 ", "39 ", "NFC-B sector 0 39H", "06", 1058},
    {"setup -b -s0 ", "3A ", "NFC-B sector 0 3AH", "00", 1059},
    {"setup -b -s1 ", "10 ", "NFC-B sector 1 10H", "00", 1060},
    {"setup -b -s1 ", "11 ", "NFC-B sector 1 11H", "02", 1061},
    {"setup -b -s1 ", "12 ", "NFC-B sector 1 12H", "10", 1062},
    {"setup -b -s1 ", "13 ", "NFC-B sector 1 13H", "27", 1063},
}};

// Addresses offered in the register address box when sector 0 is chosen, each shown as two hex
// digits.
constexpr std::array<int, 58> kSector0Addresses{
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30,
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x39, 0x3A, 0x3C, 0x3D, 0x3E, 0x3F};

// Addresses offered for sector 1.
constexpr std::array<int, 19> kSector1Addresses{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08,
                                                0x09, 0x0B, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
                                                0x12, 0x13, 0x2E, 0x2F, 0x37};

constexpr const char* kClearLine = "setup -clear\r";
constexpr int kSettlePauseMs = 500;
constexpr int kCalibrationPauseMs = 100;

// 10 gives "0A".
QString TwoHexDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// "%s %X\r" for a mask of 0 to 7.
std::string ScanLine(const char* verb, int mask) {
    // With verb "scan -start" and mask 5, this gives "scan -start 5\r".
    return std::string(verb) + ' ' + "0123456789ABCDEF"[mask & 0xF] + '\r';
}

std::string WithoutTerminator(const std::string& line) {
    // Cuts at the first CR or LF, so "cd -cal\r" becomes "cd -cal" for use in messages.
    return line.substr(0, line.find_first_of("\r\n"));
}

// Captions and addresses are Latin-1 text, one byte per character.
std::string ToBytes(const QString& text) {
    return text.toLatin1().toStdString();
}

// The position of a setup line in the table (and of its field).
std::size_t Step(const SetupStep& step) {
    // Pointer difference from the array start. It is meaningful only for a reference to an element
    // of kSetupSteps, not to a copy.
    return static_cast<std::size_t>(&step - kSetupSteps.data());
}

}  // namespace

AdvancedPage::AdvancedPage(IReaderHost& host, QWidget* parent)
    : ProtocolPage(kTemplateName, host, parent) {
    scanButton_ = &RequireControl<QPushButton>(*this, kScan);
    powerModeList_ = &RequireControl<QComboBox>(*this, kPowerModeBox);
    wakeupTimeList_ = &RequireControl<QComboBox>(*this, kWakeupTimeBox);
    regAddressList_ = &RequireControl<QComboBox>(*this, kRegAddressBox);
    engineerTestButton_ = &RequireControl<QPushButton>(*this, kEngineerTest);

    // Selection handlers follow the user's choice only: filling or setting a
    // combo box from the members must not send anything.
    auto onChoice = [this](int id, void (AdvancedPage::*handler)()) {
        connect(&RequireControl<QComboBox>(*this, id), &QComboBox::activated, this, handler);
    };
    OnClicked(*this, kCdCalibration, &AdvancedPage::OnCdCalibration);
    onChoice(kPowerModeBox, &AdvancedPage::OnSelchangePowerMode);
    onChoice(kWakeupTimeBox, &AdvancedPage::OnSelchangeWakeupTime);
    OnClicked(*this, kScan, &AdvancedPage::OnScan);
    OnClicked(*this, kRead, &AdvancedPage::OnRegRead);
    OnClicked(*this, kReadAll, &AdvancedPage::OnRegReadAll);
    OnClicked(*this, kDefault, &AdvancedPage::OnRegDefault);
    onChoice(kSectorBox, &AdvancedPage::OnSelchangeSector);
    OnClicked(*this, kWrite, &AdvancedPage::OnRegWrite);
    OnClicked(*this, kEngineerTest, &AdvancedPage::OnEngineerTest);
    OnClicked(*this, kConfigSetup, &AdvancedPage::OnConfigSetup);
    OnClicked(*this, kConfigClear, &AdvancedPage::OnConfigClear);

    // The defaults are filled in before binding, so that the UpdateData(false) below shows them in
    // the fields.
    for (const SetupStep& step : kSetupSteps) {
        setup_[Step(step)] = QString::fromLatin1(step.defaultValue);
    }
    BindIndex(kPowerModeBox, powerMode_);
    BindIndex(kWakeupTimeBox, wakeupTime_);
    BindIndex(kSectorBox, sector_);
    BindIndex(kRegAddressBox, regAddress_);
    BindText(kRegValueEdit, regValue_);
    BindCheck(kNfcA, scanNfcA_);
    BindCheck(kNfcB, scanNfcB_);
    BindCheck(kNfcV, scanNfcV_);
    for (const SetupStep& step : kSetupSteps) {
        BindText(step.editId, setup_[Step(step)]);
    }
    UpdateData(false);
}

void AdvancedPage::FillRegisterAddresses(int sectorNumber) {
    // The controls are read first, so the UpdateData(false) at the end writes back the user's
    // other edits rather than stale fields.
    UpdateData(true);
    regAddressList_->clear();
    auto fill = [this](const auto& addresses) {
        for (int address : addresses) {
            regAddressList_->addItem(TwoHexDigits(address));
        }
    };
    // Any sector other than 1 gets the sector 0 list. regAddress_ is then reset to the first
    // address.
    if (sectorNumber == 1) {
        fill(kSector1Addresses);
    } else {
        fill(kSector0Addresses);
    }
    regAddress_ = 0;
    UpdateData(false);
}

void AdvancedPage::SetCommandsEnabled(bool enabled) {
    ProtocolPage::SetCommandsEnabled(enabled);
    // After the base class, the power mode, wake-up time and sector boxes follow the same enabled
    // state.
    for (int id : {kPowerModeBox, kWakeupTimeBox, kSectorBox}) {
        Control(id)->setEnabled(enabled);
    }
}

void AdvancedPage::ShowScanState(bool running) {
    scanButton_->setText(running ? QStringLiteral("Stop") : QStringLiteral("Scan"));
}

void AdvancedPage::ShowBoardGone() {
    ShowScanState(false);
    engineerTestButton_->setText(QStringLiteral("Engineer Test"));
}

const QString& AdvancedPage::SetupValue(std::size_t line) const {
    return setup_.at(line);
}

int AdvancedPage::TechnologyMask() const {
    // Bits 1, 2 and 4 stand for the A, B and V boxes, so A and V together give 5.
    return (scanNfcA_ != 0 ? 1 : 0) | (scanNfcB_ != 0 ? 2 : 0) | (scanNfcV_ != 0 ? 4 : 0);
}

std::string AdvancedPage::SelectedAddress() const {
    return ToBytes(regAddressList_->itemText(regAddress_));
}

void AdvancedPage::OnSelchangePowerMode() {
    UpdateData(true);
    // Index 0 sends -sleep2, index 1 sends -sleep1, and any other index sends -normal.
    const char* argument = powerMode_ == 0 ? "-sleep2" : powerMode_ == 1 ? "-sleep1" : "-normal";
    Host().SendCommand(std::string("cd -lpmcu ") + argument + "\r", true);
}

void AdvancedPage::OnSelchangeWakeupTime() {
    static constexpr std::array<const char*, 3> kListed{"100", "200", "500"};
    UpdateData(true);
    const bool listed = wakeupTime_ >= 0 && wakeupTime_ < static_cast<int>(kListed.size());
    // An index outside 0 to 2 sends 1000.
    const char* argument = listed ? kListed[static_cast<std::size_t>(wakeupTime_)] : "1000";
    Host().SendCommand(std::string("cd -wkuptime ") + argument + "\r", true);
}

void AdvancedPage::OnCdCalibration() {
    Host().MessageBox("CD Calibration", "Please don't place any tag.", false);
    // Calibration first sends the current power mode and wake-up time again, each followed by a
    // pause, and then "cd -cal".
    OnSelchangePowerMode();
    Host().BlockingPause(kCalibrationPauseMs);
    OnSelchangeWakeupTime();
    Host().BlockingPause(kCalibrationPauseMs);
    Host().SendCommand("cd -cal\r", true);
}

void AdvancedPage::OnScan() {
    UpdateData(true);
    // The caption shows the session's scan state; a send stops a running
    // scan first, so the stop's own "\r" follows the one that stops it.
    if (scanButton_->text() == QLatin1String("Scan")) {
        Host().SendCommand(ScanLine("scan -start", TechnologyMask()), true);
        Host().SetScanRunning(true);
    } else {
        Host().SendCommand("\r", true);
        Host().SetScanRunning(false);
    }
    // The caption follows the host's scan state rather than the branch just taken.
    ShowScanState(Host().ScanRunning());
}

void AdvancedPage::OnEngineerTest() {
    UpdateData(true);
    // The test's running state is held only in the caption; ShowBoardGone resets it.
    if (engineerTestButton_->text() == QLatin1String("Stop")) {
        Host().SendCommand("\r", true);
        engineerTestButton_->setText(QStringLiteral("Engineer Test"));
    } else {
        Host().SendCommand(ScanLine("scan -l", TechnologyMask()), true);
        engineerTestButton_->setText(QStringLiteral("Stop"));
    }
}

void AdvancedPage::OnSelchangeSector() {
    UpdateData(true);
    FillRegisterAddresses(sector_);
}

void AdvancedPage::OnRegRead() {
    UpdateData(true);
    // Sector 1 with address "12" sends "reg -rd -s1 12\r".
    Host().SendCommand("reg -rd -s" + std::to_string(sector_) + " " + SelectedAddress() + "\r",
                       true);
}

void AdvancedPage::OnRegReadAll() {
    Host().SendCommand("reg -rd -all\r", true);
}

void AdvancedPage::OnRegDefault() {
    Host().SendCommand("reg -wr -default\r", true);
}

void AdvancedPage::OnRegWrite() {
    UpdateData(true);
    // The entered value goes through Entry, while the fixed parts go through Text.
    CommandBuilder("Write", kLineLimit)
        .Text("reg -wr -s" + std::to_string(sector_) + " " + SelectedAddress() + " ")
        .Entry(regValue_)
        .Text("\r")
        .Send(Host());
}

bool AdvancedPage::MayStartSequence() const {
    // A sequence started inside another command's wait would take that
    // command's reply for its own.
    return !Host().Waiting() && !Host().Closing();
}

bool AdvancedPage::SendStep(std::string_view button, const std::string& line, bool clearConsole,
                            int linesLeft) {
    // Returns true only for a completed reply. linesLeft counts the lines after this one and
    // appears only in the notice.
    if (Host().Closing()) {
        return false;
    }
    // A refused line has shown the refusal in the console already.
    const ExchangeResult reply = Host().Exchange(line, kStepTimeoutMs, clearConsole);
    if (reply.Completed()) {
        return true;
    }
    // No notice is added for a refused line or while the host is closing.
    if (reply.end != ExchangeEnd::Refused && !Host().Closing()) {
        // The wait also ends when the reader goes away; say which it was.
        std::string notice = std::string(button) + ": " +
                             (reply.end != ExchangeEnd::LinkLost
                                  ? "no reply with OK to \"" + WithoutTerminator(line) +
                                        "\" within " + std::to_string(kStepTimeoutMs) + " ms"
                                  : "the reader was disconnected while waiting for \"" +
                                        WithoutTerminator(line) + "\"");
        if (linesLeft == 1) {
            notice += "; the last line was not sent";
        } else if (linesLeft > 1) {
            // With linesLeft 3, the notice ends "; the remaining 3 lines were not sent".
            notice += "; the remaining " + std::to_string(linesLeft) + " lines were not sent";
        }
        Host().AddConsoleLine(notice);
    }
    return false;
}

void AdvancedPage::OnConfigSetup() {
    if (!MayStartSequence()) {
        return;
    }
    UpdateData(true);

    // Every line is checked before the first goes out, so that a bad entry
    // never leaves the reader with half a table.
    std::vector<std::string> lines;
    lines.reserve(kSetupSteps.size());
    for (const SetupStep& step : kSetupSteps) {
        // The caption, for example "Config Setup, NFC-A sector 0 13H", names the field in any
        // problem the builder reports.
        CommandBuilder builder(std::string("Config Setup, ") + step.column, kLineLimit);
        builder.Text(step.prefix).Text(step.reg).Entry(setup_[Step(step)]).Text("\r");
        const std::string problem = builder.Problem();
        if (!problem.empty()) {
            Host().AddConsoleLine(problem);
            return;
        }
        lines.push_back(builder.Line());
    }

    const int count = static_cast<int>(lines.size());
    // The clear line goes first. It passes count because every table line is still unsent if it
    // fails; table line i then passes count - 1 - i.
    if (!SendStep("Config Setup", kClearLine, true, count)) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        const bool clearConsole = i == 0;  // the later replies gather below the first
        if (!SendStep("Config Setup", lines[static_cast<std::size_t>(i)], clearConsole,
                      count - 1 - i)) {
            return;
        }
    }
    // The pause runs only after the last table line has been answered.
    Host().BlockingPause(kSettlePauseMs);
}

void AdvancedPage::OnConfigClear() {
    if (!MayStartSequence()) {
        return;
    }
    // linesLeft is 0, so a failure notice for Clear carries no "not sent" suffix.
    if (SendStep("Clear", kClearLine, true, 0)) {
        Host().BlockingPause(kSettlePauseMs);
    }
}
