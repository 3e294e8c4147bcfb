// Ports the window cannot open (held by another program, a folder, a plain
// file, nothing at all) and settings files it cannot use (a folder in their
// place, huge, binary, read-only, unreadable, in a read-only folder): a clear
// console line, nothing written where it does not belong, no crash, and the
// port opens on Refresh once the cause is gone.
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <QComboBox>
#include <QTest>

#include "Board.h"
#include "FaultsSupport.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "Settings.h"
#include "SimulatedReader.h"
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> ConsoleLines(const MainWindow& dlg) {
    std::vector<std::string> lines;
    for (int i = 0; i < dlg.ConsoleLineCount(); ++i) {
        lines.push_back(dlg.ConsoleLine(i));
    }
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += "[" + line + "]";
    }
    return out;
}

// The first console line that starts with `prefix`, or empty.
std::string LineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) {
            return line;
        }
    }
    return {};
}

bool ReceivedInfo(const sim::SimulatedReader& board) {
    const auto lines = board.Transcript();
    return !lines.empty() && lines.back() == "info\r";
}

// Another program with the port open and locked, as a terminal program or a
// second copy of this tool would hold it: a child process, until released.
class PortHolder {
public:
    explicit PortHolder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) {
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            // Only calls that are safe in the child of a threaded process.
            ::close(ready[0]);
            ::close(release_[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            const char held = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 1 : 0;
            [[maybe_unused]] const ssize_t told = ::write(ready[1], &held, 1);
            char byte = 0;
            [[maybe_unused]] const ssize_t until = ::read(release_[0], &byte, 1);  // 0 at release
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        release_[0] = -1;
        char held = 0;
        held_ = child_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~PortHolder() { Release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Held() const { return held_; }
    void Release() {
        if (release_[1] >= 0) {
            ::close(release_[1]);
            release_[1] = -1;
        }
        if (child_ > 0) {
            int status = 0;
            ::waitpid(child_, &status, 0);
            child_ = -1;
        }
    }

private:
    pid_t child_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

std::unique_ptr<MainWindow> OpenWindow(PortSetupOptions options) {
    auto dlg = std::make_unique<MainWindow>(std::move(options));
    dlg->OnInitDialog();
    dlg->show();
    return dlg;
}

// ---- ports ----

struct PortRig {
    faults::TempDir dir;
    std::string path = dir / "ttyUSB7";
    sim::SimulatedReader board{sim::Options{.linkPath = path}};
    std::unique_ptr<PortHolder> holder;
};

struct PortCase {
    const char* name;
    std::function<void(PortRig&)> spoil;
    const char* reason;  // what the console says after the path
    std::function<void(PortRig&)> mend;
};

void PrintTo(const PortCase& c, std::ostream* out) {
    *out << c.name;
}

void PlugBoardIn(PortRig& rig) {
    std::error_code ec;
    fs::remove(rig.path, ec);
    ASSERT_TRUE(rig.board.Start()) << rig.board.error();
}

const PortCase kPortCases[] = {
    {"HeldByAnotherProgram",
     [](PortRig& rig) {
         ASSERT_TRUE(rig.board.Start()) << rig.board.error();
         rig.holder = std::make_unique<PortHolder>(rig.path);
         ASSERT_TRUE(rig.holder->Held());
     },
     "is busy: another program holds it", [](PortRig& rig) { rig.holder.reset(); }},
    {"AFolder", [](PortRig& rig) { fs::create_directory(rig.path); }, "is not a serial device",
     PlugBoardIn},
    {"APlainFile", [](PortRig& rig) { faults::WriteFile(rig.path, "notes\n"); },
     "is not a serial device", PlugBoardIn},
    {"Absent", [](PortRig&) {}, "is absent", PlugBoardIn},
};

class UnusablePort : public ::testing::TestWithParam<PortCase> {};

TEST_P(UnusablePort, SaysWhyRefusesSendsAndOpensOnRefreshOnceMended) {
    const PortCase& c = GetParam();
    PortRig rig;
    c.spoil(rig);
    if (HasFatalFailure()) {
        return;
    }
    const bool plainFile = fs::is_regular_file(rig.path);

    PortSetupOptions options;
    options.fixedPorts = {rig.path};
    auto dlg = OpenWindow(options);
    const auto lines = ConsoleLines(*dlg);
    EXPECT_NE(LineStartingWith(lines, "Failed to open com port"), "") << Joined(lines);
    EXPECT_NE(LineStartingWith(lines, rig.path + " " + c.reason), "") << Joined(lines);
    EXPECT_FALSE(dlg->Connected());
    EXPECT_TRUE(faults::VisibleMessageBoxes().empty()) << "an unusable port is no port error";
    dlg->SendCommand("a -reqa\r", true);
    EXPECT_EQ(ConsoleLines(*dlg).back(), "Please choose a com port first");
    if (plainFile) {
        EXPECT_EQ(faults::ReadFile(rig.path), "notes\n") << "nothing was written into the file";
    }

    c.mend(rig);
    if (HasFatalFailure()) {
        return;
    }
    rig.board.ClearTranscript();
    dlg->OnRefresh();
    EXPECT_TRUE(dlg->Connected()) << Joined(ConsoleLines(*dlg));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReceivedInfo(rig.board); }, 3000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Joined(ConsoleLines(*dlg)).find(sim::Board::kBanner) != std::string::npos; },
        3000))
        << Joined(ConsoleLines(*dlg));
}

INSTANTIATE_TEST_SUITE_P(Faults, UnusablePort, ::testing::ValuesIn(kPortCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- the settings file ----

constexpr const char* kNotSaved = "The port choice was not saved: ";

struct SettingsCase {
    const char* name;
    // Puts something at the settings path (nothing: no file yet).
    std::function<void(const fs::path&)> make;
    int openedFirst;     // the list position opened at start-up
    const char* reason;  // in the "not saved" line; nullptr: the choice is saved
};

void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string kRemembersSecond = "[Setting]\nCOM=1\n";

const SettingsCase kSettingsCases[] = {
    {"Missing", [](const fs::path&) {}, 0, nullptr},
    {"AFolderInItsPlace", [](const fs::path& path) { fs::create_directories(path); }, 0,
     "Is a directory"},
    {"Huge",
     [](const fs::path& path) {
         faults::WriteFile(path, kRemembersSecond + std::string(IniFile::kMaxFileSize, ';'));
     },
     0, "larger than"},
    {"Binary",
     [](const fs::path& path) {
         faults::WriteFile(path, kRemembersSecond + std::string("\0\x01\xFE\xFF", 4));
     },
     0, "not a text file"},
    {"ReadOnly",
     [](const fs::path& path) {
         faults::WriteFile(path, kRemembersSecond);
         fs::permissions(path,
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     1, "read-only"},
};

class UnusableSettings : public ::testing::TestWithParam<SettingsCase> {
protected:
    void SetUp() override {
        for (auto* board : {&first_, &second_}) {
            ASSERT_TRUE(board->Start()) << board->error();
        }
        fs::create_directories(settings_.parent_path());
    }

    PortSetupOptions Options() {
        PortSetupOptions options;
        options.settingsPath = settings_.string();
        options.discover = [this] {
            return std::vector<PortInfo>{{first_.SlavePath(), "first"},
                                         {second_.SlavePath(), "second"}};
        };
        return options;
    }

    // Snapshot of what is at the settings path: its bytes and permissions.
    std::string State() const {
        std::error_code ec;
        const auto status = fs::status(settings_, ec);
        std::string state = std::to_string(static_cast<int>(status.type())) + "/" +
                            std::to_string(static_cast<int>(status.permissions()));
        if (fs::is_regular_file(status)) {
            state += "/" + faults::ReadFile(settings_);
        }
        return state;
    }

    faults::TempDir dir_;
    fs::path settings_ = dir_.Path() / "config" / "Kestrix.ini";
    sim::SimulatedReader first_;
    sim::SimulatedReader second_;
};

TEST_P(UnusableSettings, TheChoiceWorksForNowAndNothingIsOverwritten) {
    const SettingsCase& c = GetParam();
    c.make(settings_);
    const std::string before = State();
    sim::SimulatedReader* boards[] = {&first_, &second_};

    auto dlg = OpenWindow(Options());
    EXPECT_EQ(dlg->ComList().currentIndex(), c.openedFirst);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReceivedInfo(*boards[c.openedFirst]); }, 3000));
    EXPECT_TRUE(dlg->Connected());

    // The user picks the other entry: the port changes whatever the file does.
    const int other = 1 - c.openedFirst;
    dlg->ComList().setCurrentIndex(other);
    dlg->OnComSelChange();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReceivedInfo(*boards[other]); }, 3000));
    EXPECT_TRUE(dlg->Connected());
    // The "info" send cleared the console: look in the exchange log.
    std::string notSaved;
    for (const auto& entry : dlg->Channel().Log().Entries()) {
        if (entry.text.rfind(kNotSaved, 0) == 0) {
            notSaved = entry.text;
        }
    }
    if (c.reason == nullptr) {
        EXPECT_EQ(notSaved, "");
        EXPECT_EQ(faults::ReadFile(settings_), "[Setting]\nCOM=" + std::to_string(other) + "\n");
    } else {
        EXPECT_NE(notSaved.find(c.reason), std::string::npos) << notSaved;
        EXPECT_EQ(State(), before) << "what was there is left as it was";
    }
    EXPECT_TRUE(faults::VisibleMessageBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, UnusableSettings, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Root reads and writes whatever the permissions say, so what stops an
// ordinary user is checked as one: the port set-up runs in a child process
// that has given up root (the window stays in this one).
std::optional<std::string> PickSecondEntryAs(const std::string& settingsPath) {
    return faults::AsOrdinaryUser([settingsPath]() -> std::string {
        faults::ListOfPorts list;
        linktest::RecordingOwner owner;
        CSerialPort port;
        PlainConsole console;
        CommandChannel channel(console, [](const char*, std::size_t) {});
        PortSetupOptions options;
        options.settingsPath = settingsPath;
        options.discover = [] {
            return std::vector<PortInfo>{{"/nonexistent/ttyA", ""}, {"/nonexistent/ttyB", ""}};
        };
        PortSetup setup(list, port, channel, owner, options);
        setup.InitComList();
        list.SetSelection(1);
        setup.OnComSelChange();
        for (int i = 0; i < console.Count(); ++i) {
            if (console.Line(i).rfind(kNotSaved, 0) == 0) {
                return console.Line(i);
            }
        }
        return "saved";
    });
}

// Hands `path` to the ordinary user when running as root, so that only its
// permission bits stand in the way.
void GiveToOrdinaryUser(const fs::path& path) {
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), faults::kOrdinaryUser, faults::kOrdinaryGroup), 0);
    }
}

class SettingsAsAUser : public ::testing::Test {
protected:
    void SetUp() override {
        // The ordinary user must be able to reach the folder.
        fs::permissions(dir_.Path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directory(folder_);
        GiveToOrdinaryUser(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    faults::TempDir dir_;
    fs::path folder_ = dir_.Path() / "config";
    fs::path settings_ = folder_ / "Kestrix.ini";
};

TEST_F(SettingsAsAUser, AnUnreadableFileIsLeftAsItIs) {
    faults::WriteFile(settings_, kRemembersSecond);
    GiveToOrdinaryUser(settings_);
    fs::permissions(settings_, fs::perms::none);
    const auto line = PickSecondEntryAs(settings_.string());
    if (!line) {
        GTEST_SKIP() << "root cannot become an ordinary user here";
    }
    EXPECT_NE(line->find("Permission denied"), std::string::npos) << *line;
    EXPECT_NE(line->find("left as it is"), std::string::npos) << *line;
    fs::permissions(settings_, fs::perms::owner_read);
    EXPECT_EQ(faults::ReadFile(settings_), kRemembersSecond);
}

TEST_F(SettingsAsAUser, AReadOnlyFolderTakesNoFile) {
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
    const auto line = PickSecondEntryAs(settings_.string());
    if (!line) {
        GTEST_SKIP() << "root cannot become an ordinary user here";
    }
    EXPECT_NE(line->find("Permission denied"), std::string::npos) << *line;
    EXPECT_TRUE(fs::is_empty(folder_)) << "no file and no temporary file left behind";
}

}  // namespace
