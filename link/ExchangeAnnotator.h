// What the tool knows for sure about each line of the exchange log, taken
// only from its own command lines and from the reply formats its pages read:
// the command's name, the UIDs and PUPIs the pages take from the replies, and
// the exchanges (a sent line and its reply lines up to the completion line)
// with their round-trip times. A line it cannot tell about gets no text.
//
// Lines are fed in order, one at a time, so that a live view can follow the
// log; Annotate() does it for a whole log at once. No Qt, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ExchangeLog.h"

class ExchangeAnnotator {
public:
    enum class Outcome {
        Pending,    // no completion line yet, and nothing sent since
        Completed,  // a received line containing "OK" ended it
        TimedOut,   // the next line was sent before any completion line came
    };
    struct Exchange {
        std::uint64_t id = 0;
        std::string command;  // the sent line's annotation
        std::uint64_t sentRow = 0;
        std::uint64_t lastRow = 0;  // its last row so far: the completion line once completed
        std::int64_t sentMs = 0;
        Outcome outcome = Outcome::Pending;
        std::optional<std::int64_t> roundTripMs;  // send to completion line, when completed
    };
    struct Row {
        std::uint64_t row = 0;  // rows count from 0 in the order added
        std::string annotation;
        std::optional<std::uint64_t> exchange;  // none: a local line or a line outside any exchange
    };
    // Exchanges kept for Find(): by default as many as the log keeps lines.
    static constexpr std::size_t kMaxExchanges = ExchangeLog::kMaxEntries;

    explicit ExchangeAnnotator(std::size_t maxExchanges = kMaxExchanges);

    Row Add(const ExchangeLog::Entry& entry);
    // The exchange as it stands now; nullptr once it is older than the newest kMaxExchanges.
    const Exchange* Find(std::uint64_t id) const;

private:
    enum class Kind { Other, Anticollision, Select, TypeBRequest, Inventory };
    struct Open {
        Kind kind = Kind::Other;
        int level = 0;                         // cascade level of an anticollision or select
        std::string cln;                       // UID CLn a select sent
        std::optional<std::string> lastReply;  // the received line before the current one
    };

    std::string DescribeSent(const std::string& text);
    std::string DescribeReceived(const std::string& text) const;
    static std::string DescribeLocal(const std::string& text);
    std::string CompletionNote();
    Exchange* Current();  // the exchange still waiting for its completion line, if any

    std::size_t maxExchanges_;
    std::uint64_t rows_ = 0;
    std::uint64_t nextExchange_ = 0;
    std::deque<Exchange> exchanges_;
    Open open_;
    // The UID CLn selected at each cascade level of the current type A activation.
    std::array<std::optional<std::string>, 3> selected_;
};

struct Annotation {
    std::vector<ExchangeAnnotator::Row> rows;            // one per entry, in order
    std::vector<ExchangeAnnotator::Exchange> exchanges;  // by id, from 0
};
Annotation Annotate(std::span<const ExchangeLog::Entry> entries);
Annotation Annotate(const std::deque<ExchangeLog::Entry>& entries);
