// The Advanced page against a scripted host: the exact bytes each control
// puts on the wire, the scan stop rules, calibration order, the register
// address lists and the Config Setup / Clear sequences with their failures.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "AdvancedPage.h"
#include "FakeHost.h"
#include <gtest/gtest.h>

namespace {

// FakeHost that also records the order of sends, pauses and message boxes,
// and can close the window or lose the port during a given wait.
class TestHost : public FakeHost {
public:
    // Sends, pauses, message boxes and waits as text, in the order they happened, so that tests
    // can check how they interleave.
    std::vector<std::string> events;
    bool waiting = false;
    int closeDuringWait = 0;  // 1-based wait that the window's closing ends
    // The 1-based wait after which the port reports disconnected; 0 never matches, because the
    // first wait counts as 1.
    int portLostAfterWait = 0;

    // Records the line and then sends it through FakeHost, so a refused send is still recorded.
    bool SendCommand(std::string_view text, bool clearConsole) override {
        events.push_back("send " + std::string(text));
        return FakeHost::SendCommand(text, clearConsole);
    }
    void BlockingPause(int ms) override {
        events.push_back("pause " + std::to_string(ms));
        FakeHost::BlockingPause(ms);
    }
    void MessageBox(const std::string& caption, const std::string& text, bool error) override {
        events.push_back("box " + text);
        FakeHost::MessageBox(caption, text, error);
    }
    // Waits() is read after the base call, so n counts this wait too, giving 1 for the first. The
    // close check comes first: when it matches, false is returned whatever the reply was, so the
    // page sees the window closing rather than a missing OK.
    bool AwaitCompletion(int timeoutMs) override {
        events.push_back("wait " + std::to_string(timeoutMs));
        const bool completed = FakeHost::AwaitCompletion(timeoutMs);
        const int n = static_cast<int>(Waits().size());
        if (n == closeDuringWait) {
            closing_ = true;
            return false;
        }
        // The wait itself still returns its own result; only the sends that follow meet a
        // disconnected port.
        if (n == portLostAfterWait) {
            SetConnected(false);
        }
        return completed;
    }
    // True makes the page believe another wait is already running; see the last test.
    bool Waiting() const override { return waiting; }
    bool Closing() const override { return closing_; }

private:
    bool closing_ = false;
};

using enum AdvancedPage::Id;

// The console line that each send refused for lack of a port leaves.
const char* const kRefusal = "Please choose a com port first";

// The page as the window sets it up, on a scripted host.
struct Rig {
    TestHost host;
    AdvancedPage page{host};

    Rig() {
        // Mirrors the window's wiring, so a change in the session's scan state relabels the Scan
        // button. Filling sector 0's addresses gives the "00" first item that the tests expect.
        host.onScanState = [this](bool running) { page.ShowScanState(running); };
        page.FillRegisterAddresses(0);
    }

    void Click(int id) { page.Get<QPushButton>(id)->click(); }
    // A selection by the user (programmatic changes do not emit activated).
    void Choose(int id, const QString& item) {
        QComboBox* combo = page.Get<QComboBox>(id);
        const int index = combo->findText(item);
        ASSERT_GE(index, 0) << item.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // Sets only the shown address text, with no selection signal; Read and Write pick it up when
    // clicked.
    void Address(const QString& item) { page.Get<QComboBox>(kRegAddressBox)->setCurrentText(item); }
    void Type(int id, const QString& text) { page.Get<QLineEdit>(id)->setText(text); }
    void Tick(int id, bool on) { page.Get<QCheckBox>(id)->setChecked(on); }
    std::string Caption(int id) const { return page.Get<QPushButton>(id)->text().toStdString(); }
    std::string Text(int id) const { return page.Get<QLineEdit>(id)->text().toStdString(); }
    std::vector<std::string> Console() const {
        std::vector<std::string> lines;
        for (int i = 0; i < host.ConsoleLineCount(); ++i) {
            lines.push_back(host.ConsoleLine(i));
        }
        return lines;
    }
    std::vector<std::string> Items(int id) const {
        std::vector<std::string> items;
        QComboBox* combo = page.Get<QComboBox>(id);
        for (int i = 0; i < combo->count(); ++i) {
            items.push_back(combo->itemText(i).toStdString());
        }
        return items;
    }
    // Gives each line the reply "OK\r", so that each wait for that line completes.
    void Answer(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            host.Reply(line, "OK\r");
        }
    }
};

using Action = std::function<void(Rig&)>;

// A fresh page sends nothing and shows sleep, 500 ms, sector 0, address "00", all three
// technologies and idle captions.
TEST(AdvancedPage, InitialStateShowsTheDefaults) {
    Rig rig;
    QComboBox* power = rig.page.Get<QComboBox>(kPowerModeBox);
    QComboBox* wakeup = rig.page.Get<QComboBox>(kWakeupTimeBox);
    QComboBox* sectorBox = rig.page.Get<QComboBox>(kSectorBox);
    EXPECT_EQ(power->currentText().toStdString(), "Sleep");
    EXPECT_EQ(wakeup->currentText().toStdString(), "500 ms");
    EXPECT_EQ(sectorBox->currentText().toStdString(), "Sector 0");
    EXPECT_EQ(rig.page.Get<QComboBox>(kRegAddressBox)->currentText().toStdString(), "00");
    for (int id : {kNfcA, kNfcB, kNfcV}) {
        EXPECT_TRUE(rig.page.Get<QCheckBox>(id)->isChecked()) << id;
    }
    EXPECT_EQ(rig.Text(kRegValueEdit), "");
    EXPECT_EQ(rig.Caption(kScan), "Scan");
    EXPECT_EQ(rig.Caption(kEngineerTest), "Engineer Test");
    EXPECT_TRUE(rig.host.Wire().empty());
}

// Each control alone, from the initial state: the lines on the wire, the
// first of them sent with the console emptied.
TEST(AdvancedPage, EachActionSendsItsLineByteForByte) {
    struct Case {
        const char* name;
        Action act;
        std::vector<std::string> wire;
    };
    const Case cases[] = {
        {"Deep Sleep1",
         [](Rig& r) { r.Choose(kPowerModeBox, "Deep Sleep1"); },
         {"cd -lpmcu -sleep2\r"}},
        {"Sleep", [](Rig& r) { r.Choose(kPowerModeBox, "Sleep"); }, {"cd -lpmcu -sleep1\r"}},
        {"Normal", [](Rig& r) { r.Choose(kPowerModeBox, "Normal"); }, {"cd -lpmcu -normal\r"}},
        {"power mode, no selection",
         [](Rig& r) {
             // With no selection, the power-mode handler falls back to the "-normal" line.
             r.page.Get<QComboBox>(kPowerModeBox)->setCurrentIndex(-1);
             r.page.OnSelchangePowerMode();
         },
         {"cd -lpmcu -normal\r"}},
        {"100 ms", [](Rig& r) { r.Choose(kWakeupTimeBox, "100 ms"); }, {"cd -wkuptime 100\r"}},
        {"200 ms", [](Rig& r) { r.Choose(kWakeupTimeBox, "200 ms"); }, {"cd -wkuptime 200\r"}},
        {"500 ms", [](Rig& r) { r.Choose(kWakeupTimeBox, "500 ms"); }, {"cd -wkuptime 500\r"}},
        {"1000 ms", [](Rig& r) { r.Choose(kWakeupTimeBox, "1000 ms"); }, {"cd -wkuptime 1000\r"}},
        {"wake-up time, no selection",
         [](Rig& r) {
             // With no selection, the wake-up handler falls back to 1000 ms.
             r.page.Get<QComboBox>(kWakeupTimeBox)->setCurrentIndex(-1);
             r.page.OnSelchangeWakeupTime();
         },
         {"cd -wkuptime 1000\r"}},
        {"CD Calibration",
         [](Rig& r) { r.Click(kCdCalibration); },
         {"cd -lpmcu -sleep1\r", "cd -wkuptime 500\r", "cd -cal\r"}},
        {"Scan", [](Rig& r) { r.Click(kScan); }, {"scan -start 7\r"}},
        {"Scan twice",
         [](Rig& r) {
             // The second click stops the scan and puts two bare carriage returns on the wire.
             r.Click(kScan);
             r.Click(kScan);
         },
         {"scan -start 7\r", "\r", "\r"}},
        {"Engineer Test", [](Rig& r) { r.Click(kEngineerTest); }, {"scan -l 7\r"}},
        {"Engineer Test twice",
         [](Rig& r) {
             // Stopping the engineer test sends a single carriage return, unlike a scan.
             r.Click(kEngineerTest);
             r.Click(kEngineerTest);
         },
         {"scan -l 7\r", "\r"}},
        {"Read, sector 0", [](Rig& r) { r.Click(kRead); }, {"reg -rd -s0 00\r"}},
        {"Read, sector 1 2E",
         [](Rig& r) {
             r.Choose(kSectorBox, "Sector 1");
             r.Address("2E");
             r.Click(kRead);
         },
         {"reg -rd -s1 2E\r"}},
        {"Read, sector 0 3F",
         [](Rig& r) {
             r.Address("3F");
             r.Click(kRead);
         },
         {"reg -rd -s0 3F\r"}},
        {"Write",
         [](Rig& r) {
             r.Address("3A");
             r.Type(kRegValueEdit, "5A");
             r.Click(kWrite);
         },
         {"reg -wr -s0 3A 5A\r"}},
        {"Write, value as typed",
         [](Rig& r) {
             r.Choose(kSectorBox, "Sector 1");
             r.Address("37");
             // The value is sent exactly as typed, spaces included.
             r.Type(kRegValueEdit, "x y");
             r.Click(kWrite);
         },
         {"reg -wr -s1 37 x y\r"}},
        {"Write, empty value",
         [](Rig& r) {
             // An empty value still sends the line, ending in a space before the carriage return.
             r.Address("3A");
             r.Click(kWrite);
         },
         {"reg -wr -s0 3A \r"}},
        // Read All and Default do not look at the controls.
        {"Read All",
         [](Rig& r) {
             r.Choose(kSectorBox, "Sector 1");
             r.Type(kRegValueEdit, "zz");
             r.Click(kReadAll);
         },
         {"reg -rd -all\r"}},
        {"Default",
         [](Rig& r) {
             r.Choose(kSectorBox, "Sector 1");
             r.Type(kRegValueEdit, "zz");
             r.Click(kDefault);
         },
         {"reg -wr -default\r"}},
        {"Clear",
         [](Rig& r) {
             // Clear waits for an OK, so the reply must be scripted; without it a notice would be
             // added to the console.
             r.Answer({"setup -clear\r"});
             r.Click(kConfigClear);
         },
         {"setup -clear\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.host.AddConsoleLine("earlier line");
        c.act(rig);
        EXPECT_EQ(rig.host.Wire(), c.wire);
        const auto console = rig.Console();
        EXPECT_EQ(std::find(console.begin(), console.end(), "earlier line"), console.end())
            << "the console is emptied before the first line";
    }
}

// The digit is a bit mask: A is 1, B is 2, V is 4. For example A and V give 1 + 4 = 5, and none
// gives 0.
TEST(AdvancedPage, TechnologyMaskFollowsTheBoxes) {
    struct Case {
        bool a, b, v;
        char digit;
    };
    const Case cases[] = {
        {true, true, true, '7'},   {false, false, false, '0'}, {true, false, true, '5'},
        {false, true, false, '2'}, {true, false, false, '1'},  {false, false, true, '4'},
        {true, true, false, '3'},  {false, true, true, '6'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mask ") + c.digit);
        Rig rig;
        rig.Tick(kNfcA, c.a);
        rig.Tick(kNfcB, c.b);
        rig.Tick(kNfcV, c.v);
        rig.Click(kScan);
        // The second click stops the scan with two returns, so the engineer test starts from an
        // idle state and sends no stop return of its own.
        rig.Click(kScan);
        rig.Click(kEngineerTest);
        const std::vector<std::string> expected = {std::string("scan -start ") + c.digit + "\r",
                                                   "\r", "\r",
                                                   std::string("scan -l ") + c.digit + "\r"};
        EXPECT_EQ(rig.host.Wire(), expected);
    }
}

TEST(AdvancedPage, StoppingAScanWritesTwoCarriageReturnsAndKeepsTheConsole) {
    Rig rig;
    rig.Click(kScan);
    EXPECT_EQ(rig.Caption(kScan), "Stop");
    // Scan output delivered to the console must survive the stop: a stop does not clear it.
    rig.host.Receive("\n.\r\nCard found\r");
    rig.host.DeliverAll();
    const auto before = rig.Console();
    ASSERT_FALSE(before.empty());

    rig.Click(kScan);
    EXPECT_EQ(rig.host.Wire(), (std::vector<std::string>{"scan -start 7\r", "\r", "\r"}));
    EXPECT_EQ(rig.Console(), before);
    EXPECT_EQ(rig.Caption(kScan), "Scan");
}

// Another command stops a running scan with a single carriage return, not two, and then sends its
// own line.
TEST(AdvancedPage, AnyOtherCommandStopsARunningScanFirst) {
    const struct {
        const char* name;
        Action act;
        std::string line;
    } senders[] = {
        {"another page", [](Rig& r) { r.host.SendCommand("a -reqa\r", true); }, "a -reqa\r"},
        {"Read All", [](Rig& r) { r.Click(kReadAll); }, "reg -rd -all\r"},
        {"power mode", [](Rig& r) { r.Choose(kPowerModeBox, "Normal"); }, "cd -lpmcu -normal\r"},
    };
    for (const auto& s : senders) {
        SCOPED_TRACE(s.name);
        Rig rig;
        rig.Click(kScan);
        s.act(rig);
        EXPECT_EQ(rig.host.Wire(), (std::vector<std::string>{"scan -start 7\r", "\r", s.line}));
        EXPECT_EQ(rig.Caption(kScan), "Scan");
    }
}

// The engineer test keeps running across other sends and is ended only by its own button.
TEST(AdvancedPage, EngineerTestIsNotStoppedByOtherCommands) {
    Rig rig;
    rig.Click(kEngineerTest);
    rig.host.SendCommand("a -reqa\r", true);
    EXPECT_EQ(rig.host.Wire(), (std::vector<std::string>{"scan -l 7\r", "a -reqa\r"}));
    EXPECT_EQ(rig.Caption(kEngineerTest), "Stop");

    rig.Click(kEngineerTest);
    EXPECT_EQ(rig.host.Wire().back(), "\r");
    EXPECT_EQ(rig.Caption(kEngineerTest), "Engineer Test");
}

// Starting the engineer test stops a running scan with one return; starting a scan leaves a
// running engineer test alone, so both show "Stop".
TEST(AdvancedPage, ScanAndEngineerTestTogether) {
    {
        SCOPED_TRACE("engineer test started while a scan runs");
        Rig rig;
        rig.Click(kScan);
        rig.Click(kEngineerTest);
        EXPECT_EQ(rig.host.Wire(),
                  (std::vector<std::string>{"scan -start 7\r", "\r", "scan -l 7\r"}));
        EXPECT_EQ(rig.Caption(kScan), "Scan");
        EXPECT_EQ(rig.Caption(kEngineerTest), "Stop");
    }
    {
        SCOPED_TRACE("scan started while the engineer test runs");
        Rig rig;
        rig.Click(kEngineerTest);
        rig.Click(kScan);
        EXPECT_EQ(rig.host.Wire(), (std::vector<std::string>{"scan -l 7\r", "scan -start 7\r"}));
        EXPECT_EQ(rig.Caption(kScan), "Stop");
        EXPECT_EQ(rig.Caption(kEngineerTest), "Stop");
    }
}

// Scan starts only on its exact caption "Scan"; Engineer Test stops only on
// its exact caption "Stop".
TEST(AdvancedPage, CaptionsAreComparedExactly) {
    const struct {
        int button;
        const char* caption;
        std::string line;
        const char* after;
    } cases[] = {
        {kScan, "scan", "\r", "Scan"},
        {kScan, "Scan ", "\r", "Scan"},
        {kEngineerTest, "stop", "scan -l 7\r", "Stop"},
        {kEngineerTest, "Stop ", "scan -l 7\r", "Stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        Rig rig;
        rig.page.Get<QPushButton>(c.button)->setText(c.caption);
        rig.Click(c.button);
        EXPECT_EQ(rig.host.Wire(), std::vector<std::string>{c.line});
        EXPECT_EQ(rig.Caption(c.button), c.after);
    }
}

// The caption follows the host's scan state, not only the page's own clicks.
TEST(AdvancedPage, ScanCaptionShowsTheSessionsScanState) {
    Rig rig;
    EXPECT_FALSE(rig.host.ScanRunning());
    EXPECT_EQ(rig.Caption(kScan), "Scan");
    rig.host.SetScanRunning(true);
    EXPECT_EQ(rig.Caption(kScan), "Stop");
}

// The warning box comes before any send, with 100 ms pauses between the three lines and no wait
// for an OK.
TEST(AdvancedPage, CalibrationAsksFirstThenSendsWithPauses) {
    struct Case {
        const char* name;
        Action prepare;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"initial settings",
         [](Rig&) {},
         {"box Please don't place any tag.", "send cd -lpmcu -sleep1\r", "pause 100",
          "send cd -wkuptime 500\r", "pause 100", "send cd -cal\r"}},
        // Combos set without a user selection send nothing, but calibration
        // takes whatever they show.
        {"combos set by program",
         [](Rig& r) {
             // Index 0 is "Deep Sleep1", which sends "-sleep2", and index 3 is "1000 ms".
             r.page.Get<QComboBox>(kPowerModeBox)->setCurrentIndex(0);
             r.page.Get<QComboBox>(kWakeupTimeBox)->setCurrentIndex(3);
         },
         {"box Please don't place any tag.", "send cd -lpmcu -sleep2\r", "pause 100",
          "send cd -wkuptime 1000\r", "pause 100", "send cd -cal\r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.prepare(rig);
        rig.Click(kCdCalibration);
        EXPECT_EQ(rig.host.events, c.events);
        EXPECT_TRUE(rig.host.Waits().empty());
    }
}

// The five refusals are one for Scan, one for Engineer Test and three for calibration. The
// captions flip anyway, and calibration still pauses twice.
TEST(AdvancedPage, NoPortRefusesEachLineButTheButtonsCarryOn) {
    Rig rig;
    rig.host.SetConnected(false);
    rig.Click(kScan);
    rig.Click(kEngineerTest);
    rig.Click(kCdCalibration);
    EXPECT_TRUE(rig.host.Wire().empty());
    EXPECT_EQ(rig.Console(), std::vector<std::string>(5, kRefusal));
    EXPECT_EQ(rig.Caption(kScan), "Stop");
    EXPECT_EQ(rig.Caption(kEngineerTest), "Stop");
    EXPECT_EQ(rig.host.Pauses(), (std::vector<int>{100, 100}));
}

// Sector 0 offers every address from 00 to 3F except six, which leaves 64 - 6 = 58 items of two
// uppercase hex digits.
std::vector<std::string> Sector0Addresses() {
    std::vector<std::string> list;
    for (int a = 0; a <= 0x3F; ++a) {
        if (a == 0x08 || a == 0x10 || a == 0x18 || a == 0x28 || a == 0x38 || a == 0x3B) {
            continue;
        }
        const char digits[] = "0123456789ABCDEF";
        // For example a = 0x2E gives digits[2] and digits[14], that is "2E".
        list.push_back({digits[a >> 4], digits[a & 0xF]});
    }
    return list;
}

// Switching sector replaces the 19 or 58 items and always resets the address to "00", whatever was
// shown.
TEST(AdvancedPage, AddressListFollowsTheSector) {
    const std::vector<std::string> sector1 = {"00", "01", "02", "03", "04", "05", "08",
                                              "09", "0B", "0D", "0E", "0F", "10", "11",
                                              "12", "13", "2E", "2F", "37"};
    Rig rig;
    QComboBox* address = rig.page.Get<QComboBox>(kRegAddressBox);
    ASSERT_EQ(rig.Items(kRegAddressBox).size(), 58u);
    EXPECT_EQ(rig.Items(kRegAddressBox), Sector0Addresses());
    EXPECT_EQ(address->currentText().toStdString(), "00");

    address->setCurrentText("3F");
    rig.Choose(kSectorBox, "Sector 1");
    EXPECT_EQ(rig.Items(kRegAddressBox), sector1);
    EXPECT_EQ(address->currentText().toStdString(), "00");
    EXPECT_EQ(rig.page.Sector(), 1);

    address->setCurrentText("37");
    rig.Choose(kSectorBox, "Sector 0");
    EXPECT_EQ(rig.Items(kRegAddressBox), Sector0Addresses());
    EXPECT_EQ(address->currentText().toStdString(), "00");

    const auto items = rig.Items(kRegAddressBox);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
    EXPECT_TRUE(rig.host.Wire().empty()) << "a sector change sends nothing";
}

// 1057 is the NFC-B sector 0 17H edit of the setup table; a sector change must not touch it, the
// value edit, the boxes or the wake-up time.
TEST(AdvancedPage, SectorChangeKeepsWhatWasTyped) {
    Rig rig;
    rig.Type(kRegValueEdit, "AB");
    rig.Type(1057, "7F");
    rig.Tick(kNfcB, false);
    rig.page.Get<QComboBox>(kWakeupTimeBox)->setCurrentIndex(0);
    rig.Choose(kSectorBox, "Sector 1");
    EXPECT_EQ(rig.Text(kRegValueEdit), "AB");
    EXPECT_EQ(rig.Text(1057), "7F");
    EXPECT_FALSE(rig.page.Get<QCheckBox>(kNfcB)->isChecked());
    EXPECT_EQ(rig.page.Get<QComboBox>(kWakeupTimeBox)->currentIndex(), 0);
}

// Only controls that send are disabled during a wait; value edits, the address box, the technology
// boxes and the setup edits (1039, 1063) stay usable.
TEST(AdvancedPage, CommandsDisabledDuringAWait) {
    Rig rig;
    const int commands[] = {kEngineerTest, kReadAll,      kCdCalibration, kDefault,
                            kRead,         kScan,         kWrite,         kConfigSetup,
                            kConfigClear,  kPowerModeBox, kWakeupTimeBox, kSectorBox};
    const int inputs[] = {kRegValueEdit, kRegAddressBox, kNfcA, kNfcB, kNfcV, 1039, 1063};
    rig.page.SetCommandsEnabled(false);
    for (int id : commands) {
        EXPECT_FALSE(rig.page.Control(id)->isEnabled()) << id;
    }
    for (int id : inputs) {
        EXPECT_TRUE(rig.page.Control(id)->isEnabled()) << id;
    }
    rig.page.SetCommandsEnabled(true);
    for (int id : commands) {
        EXPECT_TRUE(rig.page.Control(id)->isEnabled()) << id;
    }
}

// The setup table: the edit of each step and its line before the value.
struct SetupRow {
    int edit;
    const char* start;
    const char* initial;
};
// The rows are in sending order, which is not the order of the edit ids (1049 comes before 1048).
// Config Setup sends "setup -clear" and then one line per row.
const SetupRow kSetupRows[] = {
    {1039, "setup -a -s0 13 ", "10"}, {1040, "setup -a -s0 17 ", "3B"},
    {1046, "setup -a -s0 39 ", "10"}, {1047, "setup -a -s0 3A ", "00"},
    {1044, "setup -a -s1 10 ", "00"}, {1045, "setup -a -s1 11 ", "03"},
    {1049, "setup -a -s1 12 ", "10"}, {1048, "setup -a -s1 13 ", "12"},
    {1056, "setup -b -s0 13 ", "17"}, {1057, "setup -b -s0 17 ", "01"},
    {1058, "setup -b -s0 39 ", "06"}, {1059, "setup -b -s0 3A ", "00"},
    {1060, "setup -b -s1 10 ", "00"}, {1061, "setup -b -s1 11 ", "02"},
    {1062, "setup -b -s1 12 ", "10"}, {1063, "setup -b -s1 13 ", "27"},
};

// Builds the 17 expected lines: "setup -clear" and then each row's start plus its value and a
// carriage return.
std::vector<std::string> SetupLines(const std::function<std::string(const SetupRow&)>& value) {
    std::vector<std::string> lines = {"setup -clear\r"};
    for (const SetupRow& row : kSetupRows) {
        lines.push_back(row.start + value(row) + "\r");
    }
    return lines;
}

std::vector<std::string> InitialSetupLines() {
    return SetupLines([](const SetupRow& row) { return std::string(row.initial); });
}

TEST(AdvancedPage, ConfigSetupSendsSeventeenLinesEachAfterTheLastOk) {
    Rig rig;
    const auto lines = InitialSetupLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Each reply carries its index, so the console shows which replies it kept.
        rig.host.Reply(lines[i], "\nreply " + std::to_string(i) + "\r\nOK\r");
    }
    for (const SetupRow& row : kSetupRows) {
        EXPECT_EQ(rig.Text(row.edit), row.initial) << row.start;
    }
    rig.host.AddConsoleLine("earlier line");
    rig.Click(kConfigSetup);

    ASSERT_EQ(rig.host.Wire(), lines);
    // Each line goes out only after the previous line's wait.
    std::vector<std::string> expectedEvents;
    for (const std::string& line : lines) {
        expectedEvents.push_back("send " + line);
        expectedEvents.push_back("wait 2000");
    }
    // The single 500 ms pause comes only after the last line's wait.
    expectedEvents.push_back("pause 500");
    EXPECT_EQ(rig.host.events, expectedEvents);

    // "setup -clear" and step 1 empty the console; steps 2 to 16 add to it.
    std::vector<std::string> console;
    for (int i = 1; i <= 16; ++i) {
        console.push_back("\nreply " + std::to_string(i));
        console.push_back("\nOK");
    }
    EXPECT_EQ(rig.Console(), console);
}

TEST(AdvancedPage, ConfigSetupTakesEachEditIntoItsOwnLine) {
    struct Case {
        const char* name;
        std::function<QString(const SetupRow&)> typed;
    };
    const Case cases[] = {
        {"distinct values", [](const SetupRow& row) { return QString::number(row.edit); }},
        {"emptied edits", [](const SetupRow&) { return QString(); }},
        {"fourteen characters", [](const SetupRow&) { return QString("0123456789ABCD"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (const SetupRow& row : kSetupRows) {
            rig.Type(row.edit, c.typed(row));
        }
        const auto lines =
            SetupLines([&](const SetupRow& row) { return c.typed(row).toStdString(); });
        rig.Answer(lines);
        rig.Click(kConfigSetup);
        EXPECT_EQ(rig.host.Wire(), lines);
        EXPECT_EQ(rig.host.Pauses(), std::vector<int>{500});
    }
}

// The notice gives the count of unsent lines as 16 minus the index, "the last line" for 15, and
// nothing extra for 16.
TEST(AdvancedPage, ConfigSetupStopsWhereNoOkCame) {
    struct Case {
        std::size_t withheld;  // index of the line that gets no "OK"
        const char* notice;
    };
    const Case cases[] = {
        {0,
         "Config Setup: no reply with OK to \"setup -clear\" within 2000 ms; the remaining 16 "
         "lines were not sent"},
        {5,
         "Config Setup: no reply with OK to \"setup -a -s1 10 00\" within 2000 ms; the "
         "remaining 11 lines were not sent"},
        {15,
         "Config Setup: no reply with OK to \"setup -b -s1 12 10\" within 2000 ms; the last "
         "line was not sent"},
        {16, "Config Setup: no reply with OK to \"setup -b -s1 13 27\" within 2000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withheld);
        Rig rig;
        auto lines = InitialSetupLines();
        rig.Answer(lines);
        // Gives the withheld line a reply without an OK line, so its wait fails.
        rig.host.Reply(lines[c.withheld], "\nERR\r");
        rig.Click(kConfigSetup);
        // The lines up to and including the withheld one are on the wire; the rest never go out.
        lines.resize(c.withheld + 1);
        EXPECT_EQ(rig.host.Wire(), lines);
        EXPECT_EQ(rig.Console().back(), c.notice);
        EXPECT_TRUE(rig.host.Pauses().empty());
    }
}

// A lost port stops the sequence at its first refused send, with exactly one refusal and no pause.
// With the port lost after wait 3, three lines have gone out and the fourth is refused.
TEST(AdvancedPage, SequencesWithoutAPortStopAtTheFirstRefusal) {
    struct Case {
        const char* name;
        int button;
        int portLostAfterWait;
        std::size_t sent;
    };
    const Case cases[] = {
        {"Config Setup, no port", kConfigSetup, -1, 0},
        {"Config Setup, port lost after step 2", kConfigSetup, 3, 3},
        {"Clear, no port", kConfigClear, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Answer(InitialSetupLines());
        if (c.portLostAfterWait < 0) {
            rig.host.SetConnected(false);
        } else {
            rig.host.portLostAfterWait = c.portLostAfterWait;
        }
        rig.Click(c.button);
        EXPECT_EQ(rig.host.Wire().size(), c.sent);
        const auto console = rig.Console();
        EXPECT_EQ(std::count(console.begin(), console.end(), kRefusal), 1);
        EXPECT_EQ(console.back(), kRefusal);
        EXPECT_TRUE(rig.host.Pauses().empty());
    }
}

// Each bad entry (15 characters, a CR, an LF, a NUL or a character outside ASCII) is refused
// before "setup -clear" is sent. The single console line starts with the technology, sector and
// register of the edit at fault.
TEST(AdvancedPage, ConfigSetupRefusesABadEntryBeforeSendingAnything) {
    struct Case {
        int edit;
        QString value;
        const char* names;
    };
    const Case cases[] = {
        {1039, "0123456789ABCDE", "Config Setup, NFC-A sector 0 13H: "},  // 15 characters
        {1063, "1\r2", "Config Setup, NFC-B sector 1 13H: "},
        {1057, "01\n", "Config Setup, NFC-B sector 0 17H: "},
        {1044, QString("0") + QChar(0), "Config Setup, NFC-A sector 1 10H: "},
        {1048, QString::fromUtf8("1\u20AC"), "Config Setup, NFC-A sector 1 13H: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        Rig rig;
        rig.Answer(InitialSetupLines());
        rig.Type(c.edit, c.value);
        rig.Click(kConfigSetup);
        EXPECT_TRUE(rig.host.Wire().empty());
        ASSERT_EQ(rig.Console().size(), 1u);
        EXPECT_EQ(rig.Console()[0].rfind(c.names, 0), 0u) << rig.Console()[0];
        EXPECT_TRUE(rig.host.Waits().empty());
    }
}

// "reg -wr -s0 00 " is 15 characters, so a 15-character value plus the carriage return gives 31,
// which is accepted; 16 characters give 32, which is refused. CR, LF and characters outside ASCII
// are refused at any length.
TEST(AdvancedPage, WriteRefusesOverlongOrSplittingValues) {
    struct Case {
        QString value;
        bool sent;
    };
    const Case cases[] = {
        {"0123456789ABCDE", true},    // 15 characters: the line is 31 long
        {"0123456789ABCDEF", false},  // 16
        {"5A\r", false},
        {"5\nA", false},
        {QString::fromUtf8("5\u20AC"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        Rig rig;
        rig.Type(kRegValueEdit, c.value);
        rig.Click(kWrite);
        if (c.sent) {
            EXPECT_EQ(rig.host.Wire(),
                      std::vector<std::string>{"reg -wr -s0 00 " + c.value.toStdString() + "\r"});
        } else {
            EXPECT_TRUE(rig.host.Wire().empty());
            ASSERT_EQ(rig.Console().size(), 1u);
            EXPECT_EQ(rig.Console()[0].rfind("Write: ", 0), 0u) << rig.Console()[0];
        }
    }
}

// Clear sends one line, waits 2000 ms and pauses 500 ms. It leaves the edits alone, and the stored
// setup value for row 0 keeps its initial "10".
TEST(AdvancedPage, ConfigClearWaitsThenPausesAndKeepsTheTable) {
    Rig rig;
    rig.Type(1039, "AB");
    rig.Answer({"setup -clear\r"});
    rig.Click(kConfigClear);
    EXPECT_EQ(rig.host.events,
              (std::vector<std::string>{"send setup -clear\r", "wait 2000", "pause 500"}));
    EXPECT_EQ(rig.Text(1039), "AB");
    EXPECT_EQ(rig.page.SetupValue(0).toStdString(), "10") << "Clear does not read the controls";
}

// No reply is scripted, so the wait fails: a notice is shown and there is no pause.
TEST(AdvancedPage, ConfigClearWithoutOkSaysSo) {
    Rig rig;
    rig.Click(kConfigClear);
    EXPECT_EQ(rig.host.Wire(), std::vector<std::string>{"setup -clear\r"});
    EXPECT_EQ(rig.Console(), std::vector<std::string>{
                                 "Clear: no reply with OK to \"setup -clear\" within 2000 ms"});
    EXPECT_TRUE(rig.host.Pauses().empty());
}

// A window closing during the second wait ends the sequence after two lines, with no pause and no
// "no reply" notice. While another wait runs, neither sequence sends anything.
TEST(AdvancedPage, SequencesStopWhenTheWindowClosesOrAnotherWaitRuns) {
    {
        SCOPED_TRACE("window closes during the second wait");
        Rig rig;
        rig.Answer(InitialSetupLines());
        rig.host.closeDuringWait = 2;
        rig.Click(kConfigSetup);
        EXPECT_EQ(rig.host.Wire().size(), 2u);
        EXPECT_TRUE(rig.host.Pauses().empty());
        for (const std::string& line : rig.Console()) {
            EXPECT_EQ(line.find("no reply"), std::string::npos) << line;
        }
    }
    for (int button : {kConfigSetup, kConfigClear}) {
        SCOPED_TRACE("another command waits");
        Rig rig;
        rig.host.waiting = true;
        rig.Click(button);
        EXPECT_TRUE(rig.host.Wire().empty());
    }
}

}  // namespace
