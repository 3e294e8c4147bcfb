// A session recorded through the link on the simulated board, saved as a
// transcript and replayed on a second board: the tool sees the same lines,
// reads the same values from them, and a command the transcript does not
// hold gets an error line naming it.
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CommandChannel.h"
#include "Console.h"
#include "ExchangeAnnotator.h"
#include "LinkTestSupport.h"
#include "SerialPort.h"
#include "SimulatedReader.h"
#include <gtest/gtest.h>

namespace sim {
namespace {

using namespace std::chrono_literals;

// The tool's side without the window: a command channel on the serial port,
// fed on this thread with what the port's monitor thread received.
class Link {
public:
    explicit Link(const std::string& path)
        : channel_(console_, [this](const char* data, std::size_t n) { port_.Write(data, n); }) {
        opened_ =
            port_.Open(&owner_, path, 115200, 'N', 8, 1.0, 2048) && port_.StartMonitorThread();
        channel_.SetConnected(opened_);
    }
    ~Link() { port_.Close(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool Opened() const { return opened_; }
    CommandChannel& Channel() { return channel_; }

    // Sends a line as a page does and waits for its completion line.
    bool Exchange(const std::string& line) {
        channel_.SendCommand(line, true);
        return Pump([this] { return channel_.Completed(); });
    }
    // Hands what arrives to the channel until done() holds or 5 s pass.
    template <class Done>
    bool Pump(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || !owner_.WaitForBytes(1, left)) {
                return done();
            }
            const std::string bytes = owner_.TakeBytes();
            channel_.OnSerialChar(bytes.data(), bytes.size());
        }
        return true;
    }
    // The line before the completion line, as the pages read a reply.
    std::string LineBeforeCompletion() const {
        const int count = channel_.ConsoleLineCount();
        return count >= 2 ? channel_.ConsoleLine(count - 2) : std::string();
    }

private:
    PlainConsole console_;
    linktest::RecordingOwner owner_;
    CSerialPort port_;
    CommandChannel channel_;
    bool opened_ = false;
};

// An activation over the cascade levels the card has, a Type 2 Tag read and
// an inventory, each step taking from the replies what the pages take.
void RunSession(Link& link, std::vector<std::string>& taken) {
    ASSERT_TRUE(link.Exchange("a -setup\r\n"));
    ASSERT_TRUE(link.Exchange("a -reqa\r"));
    for (char level = '1'; level <= '3'; ++level) {
        ASSERT_TRUE(link.Exchange(std::string("a -anticol ") + level + "\r"));
        const std::string line = link.LineBeforeCompletion();
        const std::string cln = line.substr(line.size() - std::min<std::size_t>(8, line.size()));
        taken.push_back(cln);
        ASSERT_TRUE(link.Exchange(std::string("a -sel ") + level + " " + cln + "\r"));
        if (!cln.starts_with("88")) {
            break;
        }
    }
    ASSERT_TRUE(link.Exchange("t2t -rd 04\r"));
    ASSERT_TRUE(link.Exchange("v -setup\r\n"));
    ASSERT_TRUE(link.Exchange("v -inv16\r"));
    for (int i = 0; i < link.Channel().ConsoleLineCount(); ++i) {
        const std::string line = link.Channel().ConsoleLine(i);
        if (const auto at = line.find("UID: "); at != std::string::npos) {
            taken.push_back(line.substr(at + 7, 16));
        }
    }
}

struct Row {
    ExchangeLog::Direction direction;
    std::string text;
    std::string annotation;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << static_cast<int>(row.direction) << " \"" << ExchangeLog::Visible(row.text)
              << "\" [" << row.annotation << "]";
}

// The log's rows less their times, with what the annotator makes of them.
std::vector<Row> Rows(const ExchangeLog& log) {
    const Annotation annotation = Annotate(log.Entries());
    std::vector<Row> rows;
    for (std::size_t i = 0; i < log.Entries().size(); ++i) {
        const auto& e = log.Entries()[i];
        rows.push_back({e.direction, e.text, annotation.rows[i].annotation});
    }
    return rows;
}

class Notices {
public:
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& notice) {
            std::lock_guard<std::mutex> lock(mutex_);
            notices_.push_back(notice);
        };
    }
    std::vector<std::string> Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> notices_;
};

TEST(ReplayOnPty, ASavedSessionReplaysToTheSameLinesAndValues) {
    linktest::TempDir dir;
    const std::string scenario = dir / "field.txt";
    linktest::WriteFile(scenario,
                        "typea UID=041A2B3C4D5E6F TAG=t2t\n"
                        "iso15693 UID=E004015012345678\n"
                        "iso15693 UID=E004015087654321\n");
    const std::string transcript = dir / "session.txt";

    std::vector<std::string> recordedValues;
    std::vector<Row> recorded;
    {
        SimulatedReader board({.scenarioPath = scenario});
        ASSERT_TRUE(board.Start()) << board.error();
        Link link(board.SlavePath());
        ASSERT_TRUE(link.Opened());
        RunSession(link, recordedValues);
        recorded = Rows(link.Channel().Log());
        linktest::WriteFile(transcript, link.Channel().Log().Render());
    }
    // The inventory of 16 slots lists the tags by slot (the UID's low 4 bits).
    ASSERT_EQ(recordedValues, (std::vector<std::string>{"88041A2B", "3C4D5E6F", "E004015087654321",
                                                        "E004015012345678"}));

    Notices notices;
    SimulatedReader replay({.replayPath = transcript, .replayNotice = notices.Sink()});
    ASSERT_TRUE(replay.Start()) << replay.error();
    Link link(replay.SlavePath());
    ASSERT_TRUE(link.Opened());
    std::vector<std::string> replayedValues;
    RunSession(link, replayedValues);
    EXPECT_EQ(replayedValues, recordedValues);
    EXPECT_EQ(Rows(link.Channel().Log()), recorded);
    const auto rows = Rows(link.Channel().Log());
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Row& r) {
        return r.annotation == "completion; UID 041A2B3C4D5E6F (7 bytes)";
    }));
    EXPECT_EQ(replay.Transcript().size(), 9u) << "the replaying board keeps what it received";

    // A command the session never sent: an error line that names it, no completion.
    CommandChannel& channel = link.Channel();
    const auto before = channel.LinesReceived();
    channel.SendCommand("a -wupa\r", true);
    ASSERT_TRUE(link.Pump([&] { return channel.LinesReceived() > before; }));
    EXPECT_EQ(channel.ConsoleLine(channel.ConsoleLineCount() - 1),
              "ERR: replay: \"a -wupa\" is not in the transcript");
    EXPECT_FALSE(channel.Completed());
    const auto heard = notices.Get();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[0].starts_with("replaying " + transcript +
                                     ": 9 replies to 9 different "
                                     "commands, at the recorded pace"))
        << heard[0];
    EXPECT_EQ(heard[1], "\"a -wupa\" is not in the transcript");
}

TEST(ReplayOnPty, ATranscriptThatCannotBeReadIsNotReplayedAtAll) {
    linktest::TempDir dir;
    const struct {
        const char* file;
        std::string text;
        std::string error;
    } cases[] = {
        {"cut.txt", "[    0.005] > a -reqa\\r\n[    0.0",
         "cut.txt, line 2: the last line has no line end: the file is cut short; nothing is "
         "replayed"},
        {"newer.txt", "# Orvanel NFC Reader transcript 2\n",
         "newer.txt, line 1: the transcript is from a newer format (version 2); this program "
         "reads version 1 and older; nothing is replayed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir / c.file;
        linktest::WriteFile(path, c.text);
        SimulatedReader board({.replayPath = path});
        EXPECT_FALSE(board.Start());
        EXPECT_EQ(board.error(), (dir.Path() / c.error).string());
        EXPECT_FALSE(board.Running());
    }
    SimulatedReader both({.scenarioPath = dir / "cut.txt", .replayPath = dir / "cut.txt"});
    EXPECT_FALSE(both.Start());
    EXPECT_NE(both.error().find("not both"), std::string::npos) << both.error();
}

}  // namespace
}  // namespace sim
