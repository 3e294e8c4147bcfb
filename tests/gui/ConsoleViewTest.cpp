// The on-screen console must behave exactly like the plain console the
// channel was written against: same lines, same selection, whatever the
// channel does to it (spinner deletions, clearing, dropping the oldest).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandChannel.h"
#include "ConsoleView.h"

namespace {

struct Step {
    enum Kind { Receive, Send, Clear } kind;
    std::string bytes;
};

void Drive(IConsole& console, const std::vector<Step>& steps, std::vector<std::string>& trace) {
    CommandChannel channel(console, [](const char*, std::size_t) {});
    channel.SetConnected(true);
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Receive:
                channel.OnSerialChar(step.bytes.data(), step.bytes.size());
                break;
            case Step::Send:
                channel.SendCommand(step.bytes, true);
                break;
            case Step::Clear:
                channel.OnClear();
                break;
        }
        std::string state = "sel=" + std::to_string(console.Selection()) + ":";
        for (int i = 0; i < console.Count(); ++i) {
            state += "[" + console.Line(i) + "]";
        }
        trace.push_back(state);
    }
}

}  // namespace

TEST(ConsoleView, FollowsThePlainConsoleStepForStep) {
    const std::vector<std::vector<Step>> cases = {
        // reply lines, then four progress lines leaving one spinner glyph
        {{Step::Send, "scan -start 7\r"},
         {Step::Receive, "Scan started\r\nOK\r\n.\r\n.\r\n.\r\n.\r\n"}},
        // a plain line between progress lines is deleted by the next one
        {{Step::Receive, "\r\n.\r\nCard\r\n.\r\n.\r"}},
        // Clear between progress lines: the next one deletes nothing
        {{Step::Receive, "x\r\n.\r"}, {Step::Clear, ""}, {Step::Receive, "\n.\r\n.\r"}},
        // empty lines, zero bytes and high bytes
        {{Step::Receive, std::string("\r\r\0a\xE9\xFF\r", 7)}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        PlainConsole plain;
        ConsoleView view;
        std::vector<std::string> expected;
        std::vector<std::string> actual;
        Drive(plain, cases[i], expected);
        Drive(view, cases[i], actual);
        EXPECT_EQ(actual, expected) << "case " << i;
    }
}

TEST(ConsoleView, DropsTheOldestLinesAtTheCapAndKeepsTheLastSelected) {
    ConsoleView view;
    CommandChannel channel(view, [](const char*, std::size_t) {});
    std::string lines;
    for (int i = 0; i < CommandChannel::kMaxConsoleLines + 5; ++i) {
        lines += "line " + std::to_string(i) + "\r";
    }
    channel.OnSerialChar(lines.data(), lines.size());
    EXPECT_EQ(view.Count(), CommandChannel::kMaxConsoleLines);
    EXPECT_EQ(view.Line(0), "line 5");
    EXPECT_EQ(view.Selection(), view.Count() - 1);
    // A progress line now replaces the selected (last) line.
    channel.OnSerialChar("\n.\r\n.\r", 6);
    EXPECT_EQ(view.Line(view.Count() - 1), "/");
    EXPECT_EQ(view.Line(view.Count() - 2), "line 100004");
    EXPECT_EQ(view.Selection(), view.Count() - 1);
}

TEST(ConsoleView, ShowsEachByteAsLatin1WithControlBytesVisible) {
    const struct {
        std::string line;
        QString shown;
    } cases[] = {
        {"\nOK", "OK"},                                   // the CR LF stream's leading line feed
        {"a\nb", QString("a") + QChar(0x240A) + "b"},     // a line feed inside a line
        {"\x01\x1F\x7F", QString(QChar(0x2401)) + QChar(0x241F) + QChar(0x2421)},
        {"\xE9\xFF", QString(QChar(0xE9)) + QChar(0xFF)},  // Latin-1, not UTF-8
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConsoleModel::Display(c.line), c.shown) << c.line;
    }
}
