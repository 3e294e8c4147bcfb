/*
 * Builds the log window's rows from an ExchangeLog incrementally. Take reads the entries from
 * next_ up to log.Added(), passes each through the annotator, times it against the port's opening
 * and the entry before, and records sent lines as exchanges. Rows beyond kMaxRows stay until
 * DropExcess, which also prunes exchanges that no kept row can refer to. Find indexes by number
 * minus the front row's number, and FindExchange by id minus the front exchange's id.
 */
#include "ExchangeLogRows.h"

#include <array>
#include <cstdio>
#include <utility>

namespace {

// Used in both directions: an unlisted filter value maps to "all", and an unknown key maps to no
// filter.
constexpr std::array<std::pair<LogFilter, std::string_view>, 4> kFilterKeys{{
    {LogFilter::All, "all"},
    {LogFilter::Sent, "sent"},
    {LogFilter::Received, "received"},
    {LogFilter::Unfinished, "unfinished"},
}};

// a - b, wrapping rather than overflowing on times no clock gives.
std::int64_t Since(std::int64_t a, std::int64_t b) {
    // The subtraction is done in unsigned arithmetic, where wraparound is defined, and then
    // converted back to signed.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

}  // namespace

std::string_view LogFilterKey(LogFilter filter) {
    for (const auto& [value, key] : kFilterKeys) {
        if (value == filter) {
            return key;
        }
    }
    return "all";
}

std::optional<LogFilter> LogFilterFromKey(std::string_view key) {
    for (const auto& [value, name] : kFilterKeys) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

std::string FormatMs(std::int64_t us) {
    return FormatThousandths(us);
}

// The annotator is reset too, so its state starts over, and next_ jumps to the oldest entry the
// log still holds.
void ExchangeLogRows::Restart(std::uint64_t first) {
    rows_.clear();
    exchanges_.clear();
    annotator_ = ExchangeAnnotator();
    next_ = first;
    lastUs_.reset();
    lastAnnotation_.reset();
}

ExchangeLogRows::Taken ExchangeLogRows::Take(const ExchangeLog& log) {
    Taken taken;
    const std::deque<ExchangeLog::Entry>& entries = log.Entries();
    const std::uint64_t added = log.Added();
    // The number of the oldest entry still in the log: with Added() 5000 and 4000 entries kept, it
    // is 1000. A next_ below that means entries were missed.
    const std::uint64_t firstKept = added - entries.size();
    if (next_ < firstKept) {
        // Entries went from the log before they were taken: the rows kept
        // here are older than everything the log still holds.
        taken.restarted = !rows_.empty();
        // With no rows yet, the jump is not reported as a restart, since the caller has nothing to
        // replace.
        Restart(firstKept);
    }
    const std::uint64_t firstNew = next_;
    for (; next_ < added; ++next_) {
        const ExchangeLog::Entry& entry = entries[static_cast<std::size_t>(next_ - firstKept)];
        const std::int64_t us = entry.TimeUs();
        ExchangeAnnotator::Row annotated = annotator_.Add(entry);

        Row row;
        row.number = next_;
        // Without a recorded port opening, value_or(0) measures from the clock's zero.
        row.timeUs = Since(us, log.PortOpenedUs(next_).value_or(0));
        if (lastUs_) {
            row.gapUs = Since(us, *lastUs_);
        }
        lastUs_ = us;
        row.direction = entry.direction;
        row.text = entry.text;
        if (!annotated.annotation.empty()) {
            // Consecutive equal annotations share one string; an equal annotation after a
            // different one gets a new copy.
            if (!lastAnnotation_ || *lastAnnotation_ != annotated.annotation) {
                lastAnnotation_ =
                    std::make_shared<const std::string>(std::move(annotated.annotation));
            }
            row.annotation = lastAnnotation_;
        }
        row.exchange = annotated.exchange;

        // The exchange still waiting may have ended with this row: by its
        // completion line, or by the next line sent.
        if (!exchanges_.empty() && exchanges_.back().outcome == Outcome::Pending) {
            Exchange& pending = exchanges_.back();
            const ExchangeAnnotator::Exchange* now = annotator_.Find(pending.id);
            if (now != nullptr && now->outcome != Outcome::Pending) {
                pending.outcome = now->outcome;
                if (now->outcome == Outcome::Completed) {
                    pending.roundTripUs = Since(us, pending.sentUs);
                }
                if (pending.sentNumber < firstNew) {
                    taken.ended.push_back(pending.id);
                }
            }
        }
        // Recorded after the pending check, so a sent line ends the exchange before it but never
        // its own.
        if (entry.direction == ExchangeLog::Direction::Sent && annotated.exchange) {
            exchanges_.push_back(Exchange{*annotated.exchange, next_, us, Outcome::Pending, {}});
        }
        rows_.push_back(std::move(row));
        ++taken.appended;
    }
    return taken;
}

void ExchangeLogRows::DropExcess() {
    const std::size_t excess = Excess();
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(excess));
    // Keep the exchange the oldest row may belong to, and the later ones.
    const std::uint64_t oldest = rows_.empty() ? next_ : rows_.front().number;
    // Drops the front exchange only once the next one was sent at or before the oldest kept row.
    // With exchanges sent at 10, 20 and 30 and oldest row 25, the one at 10 goes and the one at 20
    // stays.
    while (exchanges_.size() > 1 && exchanges_[1].sentNumber <= oldest) {
        exchanges_.pop_front();
    }
}

const ExchangeLogRows::Row* ExchangeLogRows::Find(std::uint64_t number) const {
    if (rows_.empty() || number < rows_.front().number || number > rows_.back().number) {
        return nullptr;
    }
    return &rows_[static_cast<std::size_t>(number - rows_.front().number)];
}

const ExchangeLogRows::Exchange* ExchangeLogRows::FindExchange(std::uint64_t id) const {
    if (exchanges_.empty() || id < exchanges_.front().id || id > exchanges_.back().id) {
        return nullptr;
    }
    return &exchanges_[static_cast<std::size_t>(id - exchanges_.front().id)];
}

bool ExchangeLogRows::Matches(const Row& row, LogFilter filter) const {
    switch (filter) {
        case LogFilter::All:
            return true;
        case LogFilter::Sent:
            return row.direction == ExchangeLog::Direction::Sent;
        case LogFilter::Received:
            return row.direction == ExchangeLog::Direction::Received;
        case LogFilter::Unfinished: {
            const Exchange* exchange = row.exchange ? FindExchange(*row.exchange) : nullptr;
            // Rows without an exchange, or whose exchange was pruned, never match; pending
            // exchanges count as unfinished alongside timed-out ones.
            return exchange != nullptr && exchange->outcome != Outcome::Completed;
        }
    }
    return true;
}
