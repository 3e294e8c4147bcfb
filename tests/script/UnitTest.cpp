// The script engine's Qt-free helpers without a board: CSV fields and rows,
// the runner's progress text, the console that keeps only its tail.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "CommandChannel.h"
#include "CsvWriter.h"
#include "ProgressBar.h"
#include "TailConsole.h"
#include <gtest/gtest.h>

namespace {

// Each case pairs raw text with the field expected back. A field is quoted only when it holds a
// comma, a double quote, LF or CR, and any inner quote is doubled. An empty field stays empty, and
// leading or trailing spaces are kept without quotes.
TEST(Csv, FieldsAreQuotedOnlyWhereTheyMustBe) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"041A2B", "041A2B"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" padded ", " padded "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(script::CsvWriter::Field(c.text), c.field) << c.text;
    }
    // A row joins its fields with commas and ends in CR LF, so an empty last field leaves a bare
    // comma just before the terminator.
    EXPECT_EQ(script::CsvWriter::Row({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}

TEST(Csv, HeaderGoesOutWithTheFirstRowAndEachRowIsOnDiskAtOnce) {
    // mkstemp replaces the six X's in place, so path then names a new empty file that Open can
    // take over.
    char path[] = "/tmp/orv-csv-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    script::CsvWriter csv;
    std::string error;
    ASSERT_TRUE(csv.Open(path, error)) << error;
    auto onDisk = [&] {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // Opening writes nothing yet, because the header goes out only with the first Write.
    EXPECT_EQ(onDisk(), "");
    ASSERT_TRUE(csv.Write({"uid", "ms"}, {"04A1", "0.25"}, error)) << error;
    EXPECT_EQ(onDisk(), "uid,ms\r\n04A1,0.25\r\n");  // before any close
    // The header is written only once, so this Write adds just its row, and the empty value ends
    // the line with a bare comma.
    ASSERT_TRUE(csv.Write({"uid", "ms"}, {"x", ""}, error)) << error;
    EXPECT_EQ(onDisk(), "uid,ms\r\n04A1,0.25\r\nx,\r\n");
    csv.Close();
    // After Close, each Write fails until Open is called again.
    EXPECT_FALSE(csv.Write({"a"}, {"b"}, error));
    std::remove(path);

    // A failed Open puts the path and the system's reason for the failure into error.
    EXPECT_FALSE(csv.Open("/nonexistent-folder/rows.csv", error));
    EXPECT_EQ(error, "cannot write /nonexistent-folder/rows.csv: No such file or directory");
}

TEST(Progress, TextShowsShareRateAndTimeLeft) {
    // The bar is 30 characters wide. For 50 of 100 after 5 s, 15 marks are filled, the rate is
    // 50/5 = 10.0/s, and the remaining 50 at that rate take 0:05. For 1 of 7200 after 1 s, 7199 s
    // are left, shown as 1:59:59. An overrun such as 150/100 stays a full bar. Time left
    // disappears once done reaches total, the rate disappears at zero seconds, and a zero total
    // drops the bar.
    const struct {
        double done;
        double total;
        double seconds;
        const char* text;
    } cases[] = {
        {0, 100, 0, "[------------------------------] 0/100"},
        {50, 100, 5, "[###############---------------] 50/100  10.0/s  0:05 left"},
        {100, 100, 10, "[##############################] 100/100  10.0/s"},
        {1, 7200, 1, "[------------------------------] 1/7200  1.0/s  1:59:59 left"},
        {150, 100, 1, "[##############################] 150/100  150.0/s"},
        {3, 0, 2, "3  1.5/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(script::ProgressBar::Text(c.done, c.total, c.seconds), c.text);
    }
}

// The channel reads back only the last lines: the spinner still turns.
TEST(TailConsole, KeepsTheNewestLinesAndTheChannelsSpinnerWorks) {
    script::TailConsole console;
    std::string echoed;
    console.SetEcho([&echoed](const std::string& line) { echoed += line + "|"; });
    CommandChannel channel(console, nullptr);
    channel.SetConnected(true);
    std::string bytes;
    // Each line ends in CR and begins with LF, so the LF stays at the front of the following line,
    // as the "\nline 999" check shows. A thousand lines are more than kKeep.
    for (int i = 0; i < 1000; ++i) {
        bytes += "\nline " + std::to_string(i) + "\r";
    }
    bytes += "\n.\r\n.\r\n.\r";
    channel.OnSerialChar(bytes.data(), bytes.size());
    EXPECT_EQ(console.Count(), script::TailConsole::kKeep);
    EXPECT_EQ(console.Line(console.Count() - 2), "\nline 999");
    EXPECT_EQ(console.Line(console.Count() - 1), "\\");  // three progress lines: \ / \ in one row
    // The selection follows the newest line.
    EXPECT_EQ(console.Selection(), console.Count() - 1);
    // The echo receives every line, including those the console has already dropped from its tail.
    EXPECT_NE(echoed.find("\nline 0|"), std::string::npos);
    // Reset empties the lines and sets the selection back to -1.
    console.Reset();
    EXPECT_EQ(console.Count(), 0);
    EXPECT_EQ(console.Selection(), -1);
}

}  // namespace
