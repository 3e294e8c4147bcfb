// The exchange log window's rows and table without a session: times from the
// port's opening, gaps, exchanges with their round trips, the filters, and a
// table that follows the log batch by batch showing what one pass over the
// whole log shows, past the bound too.
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractItemModelTester>

#include "ExchangeLogModel.h"
#include "ExchangeLogWindow.h"
#include <gtest/gtest.h>

namespace {

using Direction = ExchangeLog::Direction;
using Cells = std::vector<std::string>;

// Reads every row's text in every column through CellText, giving a table to compare whole with an
// expected one.
std::vector<Cells> Table(const ExchangeLogModel& model) {
    std::vector<Cells> table;
    for (int row = 0; row < model.rowCount(); ++row) {
        Cells cells;
        for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column) {
            cells.push_back(model.CellText(row, column).toStdString());
        }
        table.push_back(std::move(cells));
    }
    return table;
}

// A log whose clock the test sets, in microseconds.
struct TimedLog {
    // The time of the latest entry. AddMixed adds a random step to it, so entries never go back in
    // time.
    std::int64_t us = 0;
    // An empty clock: every time comes from the microseconds given to AddAtUs.
    ExchangeLog log{ExchangeLog::Clock{}};

    void Add(std::int64_t atUs, Direction direction, const std::string& text) {
        us = atUs;
        log.AddAtUs(direction, text, atUs);
    }
};

TEST(ExchangeLogRows, TimesFromTheOpeningGapsAndRoundTrips) {
    std::int64_t nowMs = 5;
    ExchangeLog log([&] { return nowMs; });
    log.Add(Direction::Local, "Please choose a com port first");
    nowMs = 10;
    // From here on, Time cells count from the port's opening at 10 ms, while the earlier local
    // line keeps its 5.000. The ready line's gap is still the real 5 ms step.
    log.NotePortOpened();
    log.Add(Direction::Local, "/dev/pts/7 ready");
    // Times are in microseconds: 12000 µs is 12 ms, shown as 2.000 after the opening. Its
    // completion at 15250 gives the round trip 15250 - 12000 = 3250 µs, shown as 3.250.
    log.AddAtUs(Direction::Sent, "a -reqa\r", 12000);
    log.AddAtUs(Direction::Received, "\nATQA: 0044", 14500);
    log.AddAtUs(Direction::Received, "\nOK", 15250);
    // The ANTICOLLISION gets no completion before the next command is sent, which ends it as timed
    // out. The REQB is still open when the log ends, so it shows no completion.
    log.AddAtUs(Direction::Sent, "a -anticol 1\r", 20000);
    log.AddAtUs(Direction::Sent, "b -reqb\r\n", 30000);

    ExchangeLogModel model;
    // The tester checks every model change against the item-model contract; in Fatal mode it stops
    // the test at the first breach.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.Follow(log);
    // Time, gap, direction, exchange, round trip, text, annotation.
    const std::vector<Cells> expected = {
        {"5.000", "", "local", "", "", "Please choose a com port first",
         "refused: no port is open, nothing was sent"},
        {"0.000", "5.000", "local", "", "", "/dev/pts/7 ready", ""},
        {"2.000", "2.000", "sent", "1", "3.250", "a -reqa\\r", "REQA"},
        {"4.500", "2.500", "received", "1", "", "\\nATQA: 0044", ""},
        {"5.250", "0.750", "received", "1", "", "\\nOK", "completion"},
        {"10.000", "4.750", "sent", "2", "timed out", "a -anticol 1\\r", "ANTICOLLISION CL1"},
        {"20.000", "10.000", "sent", "3", "no completion", "b -reqb\\r\\n", "REQB"},
    };
    EXPECT_EQ(Table(model), expected);
}

TEST(ExchangeLogRows, TimesNoClockGivesWrapRatherThanOverflow) {
    // With no clock and no port opening, each time is shown exactly as given to Add.
    ExchangeLog log(ExchangeLog::Clock{});
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    log.Add(Direction::Sent, "a -reqa\r", kMin);
    log.Add(Direction::Received, "\nOK", kMax);
    log.Add(Direction::Local, "x", kMin);
    ExchangeLogModel model;
    model.Follow(log);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.CellText(0, ExchangeLogModel::Time).toStdString(), FormatMs(kMin));
    EXPECT_EQ(model.CellText(1, ExchangeLogModel::Time).toStdString(), FormatMs(kMax));
    // The gap is kMax - kMin, which wraps modulo 2^64 to -1 instead of overflowing. The round trip
    // from the sent line at kMin to the completion at kMax wraps the same way.
    EXPECT_EQ(model.CellText(1, ExchangeLogModel::Gap).toStdString(), FormatMs(-1));  // wrapped
    EXPECT_EQ(model.CellText(0, ExchangeLogModel::RoundTrip).toStdString(), FormatMs(-1));
    // kMin - kMax wraps the other way, to +1 µs, shown as 0.001.
    EXPECT_EQ(model.CellText(2, ExchangeLogModel::Gap).toStdString(), FormatMs(1));
}

TEST(ExchangeLogRows, FiltersTakeTheirRowsAndAnEndedExchangeLeavesTheUnfinishedOnes) {
    TimedLog t;
    t.Add(1000, Direction::Sent, "a -reqa\r");
    t.Add(2000, Direction::Received, "\nATQA: 0044");
    t.Add(3000, Direction::Sent, "a -anticol 1\r");  // the REQA timed out
    t.Add(4000, Direction::Received, "\n88041A2B");

    const struct {
        LogFilter filter;
        std::vector<std::string> before;  // texts shown before the completion
        std::vector<std::string> after;   // and after it
    } cases[] = {
        {LogFilter::All,
         {"a -reqa\\r", "\\nATQA: 0044", "a -anticol 1\\r", "\\n88041A2B"},
         {"a -reqa\\r", "\\nATQA: 0044", "a -anticol 1\\r", "\\n88041A2B", "\\nOK", "local note"}},
        {LogFilter::Sent, {"a -reqa\\r", "a -anticol 1\\r"}, {"a -reqa\\r", "a -anticol 1\\r"}},
        {LogFilter::Received,
         {"\\nATQA: 0044", "\\n88041A2B"},
         {"\\nATQA: 0044", "\\n88041A2B", "\\nOK"}},
        {LogFilter::Unfinished,
         {"a -reqa\\r", "\\nATQA: 0044", "a -anticol 1\\r", "\\n88041A2B"},
         {"a -reqa\\r", "\\nATQA: 0044"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(LogFilterKey(c.filter)));
        TimedLog copy;
        // Each filter gets its own copy of the log, so the lines added below never reach t or the
        // next case.
        copy.log = t.log;
        ExchangeLogModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The filter is set before the first Follow, so that first reading of the log is already
        // filtered.
        model.SetFilter(c.filter);
        model.Follow(copy.log);
        auto texts = [&model] {
            std::vector<std::string> out;
            for (int row = 0; row < model.rowCount(); ++row) {
                out.push_back(model.CellText(row, ExchangeLogModel::Text).toStdString());
            }
            return out;
        };
        EXPECT_EQ(texts(), c.before);
        // The OK completes the ANTICOLLISION's exchange, removing it from Unfinished while the
        // timed-out REQA's rows stay. The local line shows only under All.
        copy.Add(5000, Direction::Received, "\nOK");
        copy.Add(6000, Direction::Local, "local note");
        model.Follow(copy.log);
        EXPECT_EQ(texts(), c.after);
        // Each filter's key reads back to the same filter.
        EXPECT_EQ(LogFilterFromKey(LogFilterKey(c.filter)), c.filter);
    }
    // "ALL" is no key, so it yields no filter rather than a default.
    EXPECT_EQ(LogFilterFromKey("ALL"), std::nullopt);
}

// What QAbstractItemModelTester checks about row changes, for a large table
// (the tester itself walks every row at each change): each change ends with
// the row count it announced, and rows about to go can still be read.
struct ChangeChecker {
    // Hooks the model's row signals. Every breach found adds one to faults, which the test expects
    // to stay 0.
    explicit ChangeChecker(const ExchangeLogModel& model) {
        auto readable = [&model, this](int first, int last) {
            for (int row = first; row <= last; ++row) {
                // Row 0 is exempt because it can be the marker row for dropped rows, which has no
                // Row behind it.
                if (model.RowAt(row) == nullptr && row != 0) {
                    ++faults;
                }
            }
        };
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, &model,
                         [&, this](const QModelIndex&, int first, int last) {
                             // This is announced before the insertion, so the count to expect is
                             // the current one plus the range. For example, 10 rows with first 10
                             // and last 12 expect 13.
                             expected = model.rowCount() + last - first + 1;
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, &model,
                         [&, this, readable](const QModelIndex&, int first, int last) {
                             // Rows about to be removed must still be readable here, before the
                             // model lets them go.
                             readable(first, last);
                             expected = model.rowCount() - (last - first + 1);
                         });
        // After an insertion or removal ends, the row count must be the one announced.
        for (auto done : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
            QObject::connect(&model, done, &model, [&, this](const QModelIndex&, int, int) {
                faults += model.rowCount() != expected ? 1 : 0;
            });
        }
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [&, this](const QModelIndex& from, const QModelIndex& to) {
                             // A changed range must lie inside the current rows.
                             faults += from.row() < 0 || to.row() >= model.rowCount() ? 1 : 0;
                         });
    }
    // The row count the last announced insertion or removal should end with.
    int expected = 0;
    int faults = 0;
};

// A log of commands, replies (some without completion), progress and local
// lines in a random but repeatable mix.
void AddMixed(TimedLog& t, std::size_t count, std::mt19937& random) {
    // OK is listed twice among the replies, so it makes up a third of them. Exchanges therefore
    // end often while others stay open or time out.
    static const char* const kSent[] = {"a -reqa\r", "a -anticol 1\r", "v -inv16\r", "t2t -rd 04\r",
                                        "b -reqb\r\n"};
    static const char* const kReceived[] = {
        "\nATQA: 0044", "\n88041A2B", "\nUID: 0xE004015012345678", "\n.", "\nOK", "\nOK"};
    for (std::size_t i = 0; i < count; ++i) {
        // Values 0 to 2 of the ten add a command, 3 to 8 a reply and 9 a local note.
        const auto pick = random() % 10;
        // Each entry comes 0 to 4999 µs after the one before.
        const std::int64_t at = t.us + static_cast<std::int64_t>(random() % 5000);
        if (pick < 3) {
            t.Add(at, Direction::Sent, kSent[random() % std::size(kSent)]);
        } else if (pick < 9) {
            t.Add(at, Direction::Received, kReceived[random() % std::size(kReceived)]);
        } else {
            t.Add(at, Direction::Local, "note " + std::to_string(i));
        }
    }
}

TEST(ExchangeLogModel, FollowingInBatchesShowsWhatOnePassShowsUnderEveryFilter) {
    for (const LogFilter filter :
         {LogFilter::All, LogFilter::Sent, LogFilter::Received, LogFilter::Unfinished}) {
        SCOPED_TRACE(std::string(LogFilterKey(filter)));
        // The seed is reset for every filter, so each filter sees the same log and the same batch
        // sizes.
        std::mt19937 random(7);
        TimedLog t;
        ExchangeLogModel live;
        ChangeChecker checker(live);
        live.SetFilter(filter);
        // Past the bound, so that rows leave at the front while others come.
        std::size_t total = 0;
        // Runs until at least 4000 entries past kMaxRows were added. Batches of 1 to 3000 mean
        // some Follow calls add few rows and others move many past the bound.
        while (total < ExchangeLogRows::kMaxRows + 4000) {
            const std::size_t batch = 1 + random() % 3000;
            AddMixed(t, batch, random);
            total += batch;
            live.Follow(t.log);
        }
        // A second model reads the finished log in a single Follow, as the reference.
        ExchangeLogModel once;
        once.SetFilter(filter);
        once.Follow(t.log);
        // Every filter expects the same count: the entries the log no longer holds, not the rows a
        // filter would show.
        EXPECT_EQ(live.Rows().Dropped(), total - ExchangeLogRows::kMaxRows);
        EXPECT_EQ(live.CellText(0, ExchangeLogModel::Text).toStdString(),
                  std::to_string(total - ExchangeLogRows::kMaxRows) + " older rows dropped");
        // The pass over the log starts where the log does, with no exchange
        // before it: from the log's first sent line on, both show the same
        // rows, their exchanges numbered from another start.
        std::uint64_t firstSent = t.log.Added() - t.log.Entries().size();
        for (const ExchangeLog::Entry& entry : t.log.Entries()) {
            if (entry.direction == Direction::Sent) {
                break;
            }
            ++firstSent;
        }
        auto from = [firstSent](const ExchangeLogModel& model) {
            std::vector<std::pair<std::uint64_t, Cells>> rows;
            std::uint64_t exchangeBase = 0;
            for (int row = 0; row < model.rowCount(); ++row) {
                const ExchangeLogRows::Row* r = model.RowAt(row);
                // Skips the marker row, which has no Row, and rows older than the first sent
                // entry.
                if (r == nullptr || r->number < firstSent) {
                    continue;
                }
                if (rows.empty()) {
                    // The first row kept sets the base, so exchange numbers become offsets from it
                    // and the two models, numbering from different starts, compare equal. For
                    // example, live's exchanges 812 and 813 and once's 1 and 2 both become 0 and
                    // 1.
                    exchangeBase = r->exchange.value_or(0);
                }
                Cells cells;
                for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column) {
                    cells.push_back(model.CellText(row, column).toStdString());
                }
                cells[ExchangeLogModel::Exchange] =
                    r->exchange ? std::to_string(*r->exchange - exchangeBase) : "";
                rows.emplace_back(r->number, std::move(cells));
            }
            return rows;
        };
        const auto a = from(live);
        const auto b = from(once);
        ASSERT_EQ(a.size(), b.size());
        // An empty result would pass the comparison without showing anything.
        ASSERT_FALSE(a.empty());
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i], b[i]) << "row " << i;
        }
        EXPECT_EQ(checker.faults, 0);
    }
}

TEST(ExchangeLogModel, ALogThatMovedOnByMoreThanItKeepsReplacesEveryRow) {
    std::mt19937 random(3);
    TimedLog t;
    AddMixed(t, 10, random);
    ExchangeLogModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.Follow(t.log);
    ASSERT_EQ(model.rowCount(), 10);
    // This adds kMaxRows + 10 more entries before one Follow, 20 more than the log keeps. All ten
    // earlier rows go, and the first 20 entries, numbered 0 to 19, are gone.
    AddMixed(t, ExchangeLogRows::kMaxRows + 10, random);
    model.Follow(t.log);
    // One marker row plus kMaxRows entry rows.
    EXPECT_EQ(model.rowCount(), static_cast<int>(ExchangeLogRows::kMaxRows) + 1);
    EXPECT_EQ(model.CellText(0, ExchangeLogModel::Text).toStdString(), "20 older rows dropped");
    // Entry numbers start at 0, so the oldest entry kept is number 20 and matches the log's front.
    EXPECT_EQ(model.RowAt(1)->number, 20U);
    EXPECT_EQ(model.RowAt(1)->text, t.log.Entries().front().text);
}

TEST(ExchangeLogFormats, MillisecondsCsvFieldsAndHexDump) {
    const struct {
        std::int64_t us;
        const char* shown;
    } times[] = {{0, "0.000"},
                 {1, "0.001"},
                 {1234567, "1234.567"},
                 {-1, "-0.001"},
                 {std::numeric_limits<std::int64_t>::min(), "-9223372036854775.808"}};
    for (const auto& c : times) {
        EXPECT_EQ(FormatMs(c.us), c.shown);
    }

    const struct {
        const char* cell;
        // A field is quoted when it holds a comma, a quote, a line break or a leading space, and
        // quotes inside are doubled. Backslashes pass through as they are.
        const char* field;
    } fields[] = {
        {"REQA", "REQA"},
        {"", ""},
        {"UID 04A1, 7 bytes", "\"UID 04A1, 7 bytes\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {" padded", "\" padded\""},
        {"a\\r", "a\\r"},
    };
    for (const auto& c : fields) {
        EXPECT_EQ(ExchangeLogWindow::CsvField(c.cell).toStdString(), c.field);
    }

    // Each line holds sixteen bytes after a four-digit hex offset, so the second line starts at
    // 0010 (16). Its hex column is padded with spaces so the text column lines up, and bytes such
    // as 0A and 0D show as a dot.
    EXPECT_EQ(ExchangeLogWindow::HexDump("\nUID: 0123456789\r").toStdString(),
              "0000  0A 55 49 44 3A 20 30 31 32 33 34 35 36 37 38 39  .UID: 0123456789\n"
              "0010  0D                                               .\n");
    EXPECT_EQ(ExchangeLogWindow::HexDump(""), "");
}

}  // namespace
