// The COM list logic against pseudo-terminals: listing, the remembered
// position, opening, failures in plain words and a board that goes away.
#include <memory>
#include <string>
#include <vector>

#include "CommandChannel.h"
#include "Console.h"
#include "LinkTestSupport.h"
#include "PortSetup.h"
#include "SerialPort.h"
#include <gtest/gtest.h>

using namespace linktest;

namespace {

using Lines = std::vector<std::string>;

class FakeComList : public IComList {
public:
    // Reset empties the entries and sets the selection back to -1, so a list filled again after a
    // refresh starts with nothing selected.
    void Reset() override {
        ports_.clear();
        selection_ = -1;
    }
    void Add(const PortInfo& port) override { ports_.push_back(port); }
    int Count() const override { return static_cast<int>(ports_.size()); }
    int Selection() const override { return selection_; }
    // Any index outside 0 to Count()-1 becomes -1, the state of a list with no selection; with two
    // entries, SetSelection(7) leaves -1, and the past-the-end test expects exactly that.
    void SetSelection(int index) override {
        selection_ = (index >= 0 && index < Count()) ? index : -1;
    }
    // at() throws on a bad index instead of reading past the vector, so Text(Selection()) with
    // nothing selected (-1) throws rather than returning junk.
    std::string Text(int index) const override {
        return ports_.at(static_cast<std::size_t>(index)).path;
    }

private:
    std::vector<PortInfo> ports_;
    int selection_ = -1;
};

// The main window's share of the port set-up, with a plain console.
struct Rig {
    // setup is built from references to list, port, channel and owner; members are built in
    // declaration order, and setup is declared last, so all four exist before it.
    explicit Rig(PortSetupOptions options)
        : setup(list, port, channel, owner, std::move(options)) {}
    // The body runs before any member is destroyed, so the port is shut while the channel, setup
    // and owner are still alive.
    ~Rig() { port.Close(); }

    Lines ConsoleLines() const {
        Lines lines;
        for (int i = 0; i < channel.ConsoleLineCount(); ++i) {
            lines.push_back(channel.ConsoleLine(i));
        }
        return lines;
    }
    // The console must hold at least one line; with none, the index passed is -1.
    std::string LastLine() const { return channel.ConsoleLine(channel.ConsoleLineCount() - 1); }

    FakeComList list;
    RecordingOwner owner;
    CSerialPort port;
    PlainConsole console;
    // The write callback captures this and writes through port. It is valid only while the Rig
    // lives, and port is declared before channel so it exists first.
    CommandChannel channel{
        console, [this](const char* data, std::size_t length) { port.Write(data, length); }};
    PortSetup setup;
};

class PortSetupTest : public ::testing::Test {
protected:
    // discover captures this and returns present_ on each call, so a test that changes present_
    // after the Rig is built changes what the next refresh lists.
    PortSetupOptions Options() {
        PortSetupOptions options;
        options.settingsPath = settings_;
        options.discover = [this] { return present_; };
        return options;
    }

    TempDir dir_;
    // The settings file lives in this test's own temporary directory, so no stored position
    // carries over from one test to the next.
    std::string settings_ = dir_ / "config/Kestrix.ini";
    PtyPeer board1_;
    PtyPeer board2_;
    // Declared after both peers, so their pty paths already exist when the two entries are built.
    std::vector<PortInfo> present_{{board1_.Path(), "first"}, {board2_.Path(), "second"}};
};

}  // namespace

TEST_F(PortSetupTest, FirstStartOpensTheFirstPortAndAsksForInfo) {
    Rig rig(Options());
    rig.setup.InitComList();
    EXPECT_EQ(rig.list.Count(), 2);
    EXPECT_EQ(rig.list.Selection(), 0);
    EXPECT_EQ(rig.port.Device(), board1_.Path());
    EXPECT_TRUE(rig.port.IsMonitoring());
    EXPECT_TRUE(rig.channel.Connected());
    // The opening command is the 5 bytes "info" plus CR, sent only to the first port.
    EXPECT_EQ(board1_.Receive(5, 2s), "info\r");
    EXPECT_EQ(board2_.ReceiveAll(50ms), "");
    EXPECT_EQ(rig.ConsoleLines(), Lines{}) << "the info send empties the console";
    // The "ready" line was there, as the transcript shows.
    EXPECT_EQ(rig.channel.Log().Entries().front().text, board1_.Path() + " ready");

    board1_.Send("\nOrvanel NFC reader 1.0\r\nOK\r");
    // The reply is 28 bytes: one leading line feed, 22 characters of text, CR LF, "OK" and the
    // final CR. The owner collects them from the port, and the test hands them to the channel
    // itself.
    ASSERT_TRUE(rig.owner.WaitForBytes(28));
    const std::string bytes = rig.owner.TakeBytes();
    rig.channel.OnSerialChar(bytes.data(), bytes.size());
    // Lines are cut at each CR and keep the line feed that starts them; the final CR after "OK"
    // closes the second line.
    EXPECT_EQ(rig.ConsoleLines(), (Lines{"\nOrvanel NFC reader 1.0", "\nOK"}));
    EXPECT_TRUE(rig.channel.Completed());
    EXPECT_FALSE(std::filesystem::exists(settings_)) << "starting writes no settings";
}

TEST_F(PortSetupTest, TheRememberedPositionIsOpenedWhateverPortItIs) {
    // Position 1 is the second entry, here board2, whatever device it is.
    WriteFile(settings_, "[Setting]\nCOM=1\n");
    Rig rig(Options());
    rig.setup.InitComList();
    EXPECT_EQ(rig.list.Selection(), 1);
    EXPECT_EQ(rig.port.Device(), board2_.Path());
    EXPECT_EQ(board2_.Receive(5, 2s), "info\r");
}

TEST_F(PortSetupTest, APositionPastTheEndOpensNothing) {
    // Only two ports are present, so position 7 matches none.
    WriteFile(settings_, "[Setting]\nCOM=7\n");
    Rig rig(Options());
    rig.setup.InitComList();
    EXPECT_FALSE(rig.port.IsOpen());
    EXPECT_FALSE(rig.channel.Connected());
    EXPECT_EQ(rig.list.Selection(), -1);
    ASSERT_EQ(rig.channel.ConsoleLineCount(), 1);
    EXPECT_NE(rig.LastLine().find("past the end"), std::string::npos) << rig.LastLine();
    // The first board already had 50 ms, so the second is only polled once more with no wait.
    EXPECT_EQ(board1_.ReceiveAll(50ms) + board2_.ReceiveAll(0ms), "");
}

TEST_F(PortSetupTest, PickingAnEntryStoresItsPositionAndOpensIt) {
    // The file has a comment, another section and a blank line; the check below expects only the
    // COM value to change and everything else to stay byte for byte.
    WriteFile(settings_, "; mine\n[Other]\nk=v\n\n[Setting]\nCOM=0\n");
    Rig rig(Options());
    rig.setup.InitComList();
    ASSERT_EQ(board1_.Receive(5, 2s), "info\r");
    rig.list.SetSelection(1);  // the user picks the second entry
    rig.setup.OnComSelChange();
    EXPECT_EQ(ReadFile(settings_), "; mine\n[Other]\nk=v\n\n[Setting]\nCOM=1\n");
    EXPECT_EQ(rig.port.Device(), board2_.Path());
    EXPECT_EQ(board2_.Receive(5, 2s), "info\r");
    EXPECT_EQ(rig.list.Selection(), 1);
    // A second port can open board1 only if the rig let it go. The failure test shows that a port
    // still held makes another open fail as busy.
    CSerialPort other;  // the first port was let go
    EXPECT_TRUE(other.Open(&rig.owner, board1_.Path(), 115200, 'N', 8, 1.0, 2048));
}

TEST_F(PortSetupTest, RefreshOpensTheFirstEntryAndLeavesTheFileAlone) {
    WriteFile(settings_, "[Setting]\nCOM=1\n");
    Rig rig(Options());
    rig.setup.InitComList();
    ASSERT_EQ(rig.port.Device(), board2_.Path());
    // Refresh selects and opens the first entry even though COM=1 is stored, and writes nothing.
    rig.setup.OnRefresh();
    EXPECT_EQ(rig.list.Selection(), 0);
    EXPECT_EQ(rig.port.Device(), board1_.Path());
    EXPECT_EQ(board1_.Receive(5, 2s), "info\r");
    EXPECT_EQ(ReadFile(settings_), "[Setting]\nCOM=1\n");
}

TEST_F(PortSetupTest, RefreshFindingNoPortRefusesFurtherSends) {
    Rig rig(Options());
    rig.setup.InitComList();
    ASSERT_TRUE(rig.channel.Connected());
    // Discovery reads present_ at each call, so the refresh below finds no port.
    present_.clear();
    rig.setup.OnRefresh();
    EXPECT_EQ(rig.list.Count(), 0);
    EXPECT_FALSE(rig.port.IsOpen());
    EXPECT_FALSE(rig.channel.Connected());
    rig.channel.SendCommand("a -reqa\r", true);
    EXPECT_EQ(rig.LastLine(), "Please choose a com port first");
}

TEST_F(PortSetupTest, AFailedOpenSaysWhyAndLaterSendsAreRefused) {
    // An empty regular file, which exists but is no terminal, for the not-a-serial-device case.
    WriteFile(dir_.Path() / "notes.txt", "");
    CSerialPort holder;
    RecordingOwner holderOwner;
    // Held open for the whole loop so that board2 fails as busy.
    ASSERT_TRUE(holder.Open(&holderOwner, board2_.Path(), 115200, 'N', 8, 1.0, 2048));
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir_ / "ttyUSB7", "is absent"},
        {board2_.Path(), "is busy: another program holds it"},
        {dir_ / "notes.txt", "is not a serial device"},
    };
    for (const auto& c : cases) {
        PortSetupOptions options = Options();
        // fixedPorts lists exactly this one path in place of discovery.
        options.fixedPorts = {c.path};
        Rig rig(options);
        rig.setup.InitComList();
        EXPECT_FALSE(rig.port.IsOpen()) << c.path;
        EXPECT_FALSE(rig.channel.Connected()) << c.path;
        const Lines lines = rig.ConsoleLines();
        ASSERT_EQ(lines.size(), 2u) << c.path;
        EXPECT_EQ(lines[0], "Failed to open com port");
        // rfind with position 0 is a prefix test; the reason may carry more text after it.
        EXPECT_EQ(lines[1].rfind(c.path + " " + c.reason, 0), 0u) << lines[1];
        rig.channel.SendCommand("a -reqa\r", true);
        EXPECT_EQ(rig.LastLine(), "Please choose a com port first");
        // These failures go to the console, not to the owner's error list.
        EXPECT_TRUE(rig.owner.Errors().empty());
    }
}

TEST_F(PortSetupTest, GivenPortsAreListedAsTheyAreAndThePositionIsNotKept) {
    WriteFile(settings_, "[Setting]\nCOM=1\n");
    int discoveries = 0;
    PortSetupOptions options = Options();
    // Counts the calls so the test can show that given ports skip discovery.
    options.discover = [&] {
        ++discoveries;
        return present_;
    };
    options.fixedPorts = {board2_.Path(), board1_.Path()};
    options.rememberPosition = true;  // overruled by the given ports
    Rig rig(options);
    rig.setup.InitComList();
    EXPECT_EQ(discoveries, 0);
    ASSERT_EQ(rig.list.Count(), 2);
    EXPECT_EQ(rig.list.Text(0), board2_.Path());
    EXPECT_EQ(rig.list.Text(1), board1_.Path());
    EXPECT_EQ(rig.list.Selection(), 0) << "the stored position is not read";
    EXPECT_EQ(board2_.Receive(5, 2s), "info\r");
    rig.list.SetSelection(1);
    rig.setup.OnComSelChange();
    EXPECT_EQ(board1_.Receive(5, 2s), "info\r");
    EXPECT_EQ(ReadFile(settings_), "[Setting]\nCOM=1\n") << "nor written";
}

TEST_F(PortSetupTest, ABoardThatGoesAwayLeavesTheLinkNotConnected) {
    Rig rig(Options());
    rig.setup.InitComList();
    ASSERT_EQ(board1_.Receive(5, 2s), "info\r");
    board1_.HangUp();
    // The loss notice reaches the owner from the port's monitoring; the setup is told separately
    // on the next line.
    ASSERT_TRUE(rig.owner.WaitForLost());
    rig.setup.OnPortLost();  // what the window does once the notice reaches it
    EXPECT_FALSE(rig.port.IsOpen());
    EXPECT_FALSE(rig.channel.Connected());
    EXPECT_EQ(rig.LastLine(), "The reader on " + board1_.Path() +
                                  " was disconnected. Press Refresh to open it again.");
    rig.channel.SendCommand("a -reqa\r", true);
    EXPECT_EQ(rig.LastLine(), "Please choose a com port first");
    // The single hang-up produced exactly one loss notice.
    EXPECT_EQ(rig.owner.Lost().size(), 1u);

    // Only board2 is present now, so the refresh opens it and the link is connected again.
    present_ = {{board2_.Path(), "second"}};
    rig.setup.OnRefresh();
    EXPECT_TRUE(rig.channel.Connected());
    EXPECT_EQ(board2_.Receive(5, 2s), "info\r");
}

TEST_F(PortSetupTest, ALateLossNoticeLeavesAWorkingPortAlone) {
    Rig rig(Options());
    rig.setup.InitComList();
    // Here the port was never lost, as with a notice that comes only after the port was opened
    // again; the open port must be left as it is.
    rig.setup.OnPortLost();
    EXPECT_TRUE(rig.port.IsOpen());
    EXPECT_TRUE(rig.channel.Connected());
}
