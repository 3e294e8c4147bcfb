// The rows of the exchange log window, without Qt: the session's exchange log
// followed entry by entry, each entry annotated and timed from the port's
// opening, with the exchanges they belong to. Bounded like the log: the
// newest kMaxRows rows, the older ones counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ExchangeAnnotator.h"
#include "ExchangeLog.h"

// Which rows the window shows.
enum class LogFilter {
    All,
    Sent,
    Received,
    Unfinished,  // rows of exchanges that timed out or have no completion line
};
// The filter's name in the settings file, and back (none for an unknown name).
std::string_view LogFilterKey(LogFilter filter);
std::optional<LogFilter> LogFilterFromKey(std::string_view key);

class ExchangeLogRows {
public:
    static constexpr std::size_t kMaxRows = ExchangeLog::kMaxEntries;
    using Outcome = ExchangeAnnotator::Outcome;

    struct Row {
        std::uint64_t number = 0;  // the log entry's number (ExchangeLog::Added)
        // Since the port was opened; since the log started for rows logged
        // before any opening.
        std::int64_t timeUs = 0;
        std::optional<std::int64_t> gapUs;  // to the entry before; none for the first
        ExchangeLog::Direction direction = ExchangeLog::Direction::Local;
        std::string text;  // the bytes as sent or received
        // Shared by rows annotated alike in a row (a stream of progress lines).
        std::shared_ptr<const std::string> annotation;
        std::optional<std::uint64_t> exchange;
    };
    struct Exchange {
        std::uint64_t id = 0;
        std::uint64_t sentNumber = 0;  // the row of its sent line
        std::int64_t sentUs = 0;
        Outcome outcome = Outcome::Pending;
        std::optional<std::int64_t> roundTripUs;  // once completed
    };
    struct Taken {
        std::size_t appended = 0;
        // The log had moved on by more than it keeps: every row was replaced.
        bool restarted = false;
        // Exchanges that had rows before this call and ended in it (their
        // outcome and round trip changed).
        std::vector<std::uint64_t> ended;
    };

    // Appends what `log` gained since the last call. Rows over kMaxRows stay
    // until DropExcess(), so that a view can say which rows go first.
    Taken Take(const ExchangeLog& log);
    std::size_t Excess() const { return rows_.size() > kMaxRows ? rows_.size() - kMaxRows : 0; }
    void DropExcess();

    std::size_t Size() const { return rows_.size(); }
    const Row& At(std::size_t index) const { return rows_[index]; }
    // The row of log entry `number`, if kept.
    const Row* Find(std::uint64_t number) const;
    // Log entries before the first row kept: the rows dropped (or never
    // taken because the log had dropped them).
    std::uint64_t Dropped() const { return rows_.empty() ? next_ : rows_.front().number; }
    const Exchange* FindExchange(std::uint64_t id) const;

    // Whether the row belongs under `filter`.
    bool Matches(const Row& row, LogFilter filter) const;

private:
    void Restart(std::uint64_t first);

    std::deque<Row> rows_;
    std::deque<Exchange> exchanges_;  // by id, in order
    ExchangeAnnotator annotator_;
    std::uint64_t next_ = 0;  // the number of the next entry to take
    std::optional<std::int64_t> lastUs_;
    std::shared_ptr<const std::string> lastAnnotation_;
};

// Milliseconds with three decimals ("12.345", "-0.001").
std::string FormatMs(std::int64_t us);
