/*
 * Annotates exchange-log entries one at a time. A sent line is split into words and matched
 * against a table of fixed commands, then a table of labelled ones, then hand-written forms. The
 * match sets `open_`, which tells how the following replies are read. Received lines join the
 * exchange still pending, and the first one containing "OK" completes it, recording the round trip
 * and a completion note. Sending again marks an uncompleted exchange as timed out. Completed
 * selects store their UID CLn per cascade level in `selected_`, from which the full UID is
 * rebuilt. `Annotate` runs a fresh annotator over a whole log.
 */
#include "ExchangeAnnotator.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

using Words = std::vector<std::string_view>;

constexpr std::string_view kCascadeNote = "cascade tag: UID continues at the next level";
constexpr std::size_t kClnDigits = 8;        // a UID CLn: four bytes
// Cut right after the key; a shorter remainder yields only what is left.
constexpr std::size_t kPupiDigits = 8;       // taken after "ATQB: "
constexpr std::size_t kVicinityDigits = 16;  // taken two characters after "UID: "

// The command line of a sent text: up to its terminator.
std::string_view CommandLine(std::string_view text) {
    // With no terminator, `find_first_of` gives npos and the whole text is kept.
    return text.substr(0, text.find_first_of("\r\n"));
}

// Words are views into `line`, which must outlive them. Runs of blanks produce no empty words, so
// "a  -sel 1" gives {"a", "-sel", "1"}.
Words Split(std::string_view line) {
    Words words;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", i);
        if (start == std::string_view::npos) {
            break;
        }
        // The `min` turns npos (no blank after the last word) into the line's end.
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        words.push_back(line.substr(start, end - start));
        i = end;
    }
    return words;
}

bool IsHex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool StartsWithUpper(std::string_view text, std::string_view prefix) {
    // `prefix` must be upper case; a text shorter than the prefix never matches, and "e004"
    // matches "E0".
    return Upper(text.substr(0, prefix.size())) == prefix;
}

// A line whose second character is a dot: the reader is busy (as the command
// channel tells them apart).
bool IsProgress(std::string_view text) {
    return text.size() >= 2 && text[1] == '.';
}

// `count` characters starting `skip` after the first `key`, as the pages cut
// them; none when the key is missing.
std::optional<std::string_view> Cut(std::string_view line, std::string_view key, std::size_t skip,
                                    std::size_t count) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = line.substr(at + key.size());
    // A key found at the very end gives an empty view, not nullopt. `substr` clamps `count`, so a
    // short tail is returned as it is.
    return skip >= rest.size() ? std::string_view() : rest.substr(skip, count);
}

void Join(std::string& text, std::string_view more) {
    if (!more.empty()) {
        // "; " goes only between parts, never before the first.
        text += text.empty() ? "" : "; ";
        text += more;
    }
}

// "name, label value, ..." for the arguments present.
std::string Labelled(std::string_view name, std::span<const std::string_view> args,
                     std::span<const std::string_view> labels) {
    std::string text(name);
    // Stops at the first empty label or when arguments run out, and surplus arguments are not
    // shown. For example, "b -attrib 11223344" gives "ATTRIB, PUPI 11223344".
    for (std::size_t i = 0; i < args.size() && i < labels.size() && !labels[i].empty(); ++i) {
        text += ", ";
        text += labels[i];
        text += ' ';
        text += args[i];
    }
    return text;
}

std::string Cln(int level, std::string_view cln) {
    std::string text = "UID CL" + std::to_string(level) + " " + std::string(cln);
    // A CLn beginning "88" carries the cascade tag, so the note says the UID continues; "UID CL1
    // 88041234" gets the cascade note joined on.
    if (StartsWithUpper(cln, "88")) {
        Join(text, kCascadeNote);
    }
    return text;
}

std::optional<int> Level(std::string_view word) {
    // Only the single digits 1 to 3 name a cascade level; "01" or "4" give none.
    if (word.size() == 1 && word[0] >= '1' && word[0] <= '3') {
        return word[0] - '0';
    }
    return std::nullopt;
}

std::optional<std::string_view> Sector(std::string_view word) {
    if (word == "-s0" || word == "-s1") {
        // Returns the sector digit, "0" or "1".
        return word.substr(2);
    }
    return std::nullopt;
}

std::string Technologies(std::string_view mask) {
    // Bit 0 is NFC-A, bit 1 NFC-B and bit 2 NFC-V, so "5" gives "NFC-A, NFC-V" and "0" gives "no
    // technology". A mask that is not a single digit 0 to 7, such as "12", is shown raw.
    if (mask.size() != 1 || mask[0] < '0' || mask[0] > '7') {
        return "mask " + std::string(mask);
    }
    const int bits = mask[0] - '0';
    std::string text;
    static constexpr std::string_view kNames[] = {"NFC-A", "NFC-B", "NFC-V"};
    for (int i = 0; i < 3; ++i) {
        if ((bits & (1 << i)) != 0) {
            text += text.empty() ? "" : ", ";
            text += kNames[i];
        }
    }
    return text.empty() ? "no technology" : text;
}

std::string_view TechnologyName(std::string_view word) {
    // Any word other than "a" or "b" is named ISO15693.
    return word == "a" ? "ISO14443A" : word == "b" ? "ISO14443B" : "ISO15693";
}

// Commands that are their words alone, and the kind of exchange they open.
struct Fixed {
    Words words;
    std::string_view name;
};

// An entry matches only when the whole word list is equal, so a fixed command with extra words
// falls through to the later forms.
const Fixed kFixed[] = {
    {{"info"}, "reader information"},
    {{"rf", "-off"}, "RF off"},
    {{"rf", "-reset"}, "RF reset"},
    {{"a", "-setup"}, "ISO14443A set-up"},
    {{"b", "-setup"}, "ISO14443B set-up"},
    {{"v", "-setup"}, "ISO15693 set-up"},
    {{"a", "-getuid"}, "Scan UID, ISO14443A"},
    {{"b", "-getuid"}, "Scan UID, ISO14443B"},
    {{"a", "-reqa"}, "REQA"},
    {{"a", "-wupa"}, "WUPA"},
    {{"a", "-hlta"}, "HLTA"},
    {{"b", "-reqb"}, "REQB"},
    {{"b", "-wupb"}, "WUPB"},
    {{"v", "-inv1"}, "ISO15693 INVENTORY, 1 slot"},
    {{"v", "-inv16"}, "ISO15693 INVENTORY, 16 slots"},
    {{"cd", "-cal"}, "card detection calibration"},
    {{"reg", "-rd", "-all"}, "register READ, all"},
    {{"reg", "-wr", "-default"}, "register WRITE, defaults"},
    {{"setup", "-clear"}, "Config Setup, table cleared"},
};

// Commands named with their arguments, as many as are present.
struct Labelling {
    std::string_view word;
    std::string_view option;
    std::string_view name;
    std::array<std::string_view, 3> labels;  // an empty label ends the list
};

// Only the first two words are matched; the remaining words are labelled in order.
constexpr Labelling kLabelled[] = {
    {"b", "-attrib", "ATTRIB", {"PUPI"}},
    {"b", "-halt", "HLTB", {"PUPI"}},
    {"v", "-quiet", "STAY QUIET", {"UID"}},
    {"v", "-rd", "READ SINGLE BLOCK", {"block", "UID"}},
    {"v", "-wr", "WRITE SINGLE BLOCK", {"block", "data", "UID"}},
    {"t2t", "-rd", "Type 2 Tag READ", {"page"}},
    {"t2t", "-wr", "Type 2 Tag WRITE", {"page", "data"}},
};

}  // namespace

ExchangeAnnotator::ExchangeAnnotator(std::size_t maxExchanges) : maxExchanges_(maxExchanges) {}

ExchangeAnnotator::Exchange* ExchangeAnnotator::Current() {
    // Only the newest exchange can be pending, because `Add` times out the previous one before
    // pushing a new one.
    return exchanges_.empty() || exchanges_.back().outcome != Outcome::Pending ? nullptr
                                                                               : &exchanges_.back();
}

const ExchangeAnnotator::Exchange* ExchangeAnnotator::Find(std::uint64_t id) const {
    if (exchanges_.empty() || id < exchanges_.front().id || id > exchanges_.back().id) {
        return nullptr;
    }
    // Ids are consecutive in the deque, since exchanges are pushed in order and dropped only from
    // the front. With a front id of 5, id 7 sits at index 2.
    return &exchanges_[static_cast<std::size_t>(id - exchanges_.front().id)];
}

ExchangeAnnotator::Row ExchangeAnnotator::Add(const ExchangeLog::Entry& entry) {
    Row row;
    row.row = rows_++;
    switch (entry.direction) {
        case ExchangeLog::Direction::Sent: {
            // A new sent line ends any exchange still waiting, as timed out.
            if (Exchange* pending = Current()) {
                pending->outcome = Outcome::TimedOut;
            }
            // `DescribeSent` runs before the exchange is pushed, because it resets `open_` for the
            // new command.
            row.annotation = DescribeSent(entry.text);
            Exchange exchange;
            exchange.id = nextExchange_++;
            exchange.command = row.annotation;
            exchange.sentRow = exchange.lastRow = row.row;
            exchange.sentMs = entry.timeMs;
            exchanges_.push_back(std::move(exchange));
            // Only the newest `maxExchanges_` are kept, so `Find` returns nullptr for older ids.
            while (exchanges_.size() > maxExchanges_) {
                exchanges_.pop_front();
            }
            row.exchange = exchanges_.back().id;
            break;
        }
        case ExchangeLog::Direction::Received:
            if (Exchange* exchange = Current()) {
                row.exchange = exchange->id;
                exchange->lastRow = row.row;
                row.annotation = DescribeReceived(entry.text);
                // "OK" anywhere in the line counts as completion. Later replies find no pending
                // exchange and get no exchange id.
                if (entry.text.find("OK") != std::string::npos) {
                    exchange->outcome = Outcome::Completed;
                    // Wrapping rather than overflowing on times no clock gives.
                    exchange->roundTripMs =
                        static_cast<std::int64_t>(static_cast<std::uint64_t>(entry.timeMs) -
                                                  static_cast<std::uint64_t>(exchange->sentMs));
                    Join(row.annotation, "completion");
                    // This runs before `lastReply` is updated, so the note reads the line before
                    // the completion.
                    Join(row.annotation, CompletionNote());
                }
                // Every reply in an exchange becomes the line seen by the next one.
                open_.lastReply = entry.text;
            } else if (IsProgress(entry.text)) {
                row.annotation = "progress: the reader is busy";
            }
            break;
        case ExchangeLog::Direction::Local:
            row.annotation = DescribeLocal(entry.text);
            break;
    }
    return row;
}

std::string ExchangeAnnotator::DescribeLocal(const std::string& text) {
    // An exact match on the text the pages show when no port is open.
    if (text == "Please choose a com port first") {
        return "refused: no port is open, nothing was sent";
    }
    // Matches the suffix of `CommandLineProblem`'s messages.
    if (text.ends_with("; nothing was sent")) {
        return "refused before sending";
    }
    // The Advanced page's sequences say when a step got no completion in time.
    if (text.find(": no reply with OK to \"") != std::string::npos) {
        return "timed out: no completion line within the wait";
    }
    return {};
}

std::string ExchangeAnnotator::DescribeReceived(const std::string& text) const {
    if (IsProgress(text)) {
        return "progress: the reader is busy";
    }
    // The reply formats sought depend on the `Kind` that the last sent line set.
    if (open_.kind == Kind::TypeBRequest) {
        if (const auto pupi = Cut(text, "ATQB: ", 0, kPupiDigits)) {
            return "PUPI " + std::string(*pupi);
        }
    }
    if (open_.kind == Kind::Inventory) {
        if (const auto uid = Cut(text, "UID: ", 2, kVicinityDigits)) {
            std::string note = "UID " + std::string(*uid);
            // Both warnings can appear together, joined with "; ".
            if (uid->size() != kVicinityDigits || !IsHex(*uid)) {
                Join(note, "warning: not 16 hex digits");
            }
            if (!StartsWithUpper(*uid, "E0")) {
                Join(note, "warning: does not start with E0");
            }
            return note;
        }
    }
    return {};
}

// What the pages take from a completed exchange, and the UID a select
// completed at its last cascade level.
std::string ExchangeAnnotator::CompletionNote() {
    if (open_.kind == Kind::Anticollision) {
        // The page takes the last eight characters of the line before the completion.
        if (!open_.lastReply || IsProgress(*open_.lastReply)) {
            return {};
        }
        const std::string& line = *open_.lastReply;
        // The last eight characters, or the whole line if it is shorter, so a 5-character line
        // gives all 5.
        const std::string cln = line.substr(line.size() - std::min(line.size(), kClnDigits));
        return cln.empty() ? std::string() : Cln(open_.level, cln);
    }
    if (open_.kind != Kind::Select) {
        return {};
    }
    // `open_.level` is 1 to 3 whenever the kind is Select, because `Level()` validated it in
    // `DescribeSent`.
    const auto level = static_cast<std::size_t>(open_.level);
    selected_[level - 1] = open_.cln;
    // Clears the higher levels so that an older deeper selection cannot join this UID.
    std::fill(selected_.begin() + static_cast<std::ptrdiff_t>(level), selected_.end(),
              std::nullopt);
    // A cascade tag means the UID continues at a higher level, so there is no full UID yet.
    if (StartsWithUpper(open_.cln, "88")) {
        return {};
    }
    std::string uid;
    // Every lower level must hold a cascade-tagged CLn, whose first two characters are dropped.
    // For example, CL1 "88041234" then CL2 "56789ABC" gives "04123456789ABC", 14 characters, shown
    // as 7 bytes.
    for (std::size_t i = 0; i + 1 < level; ++i) {
        if (!selected_[i] || !StartsWithUpper(*selected_[i], "88")) {
            return {};  // a lower level was not selected in this activation
        }
        uid += selected_[i]->substr(2);
    }
    uid += open_.cln;
    return "UID " + uid + " (" + std::to_string(uid.size() / 2) + " bytes)";
}

std::string ExchangeAnnotator::DescribeSent(const std::string& text) {
    // Each sent line starts from a cleared `open_`, so the previous command's kind, level and last
    // reply do not carry over.
    open_ = Open{};
    const Words words = Split(CommandLine(text));
    if (words.empty()) {
        return "empty line: stops a running scan";
    }
    const std::string_view word = words[0];
    const std::string_view option = words.size() > 1 ? words[1] : std::string_view();
    // The arguments are the words after the first two; the `min` keeps the start within a shorter
    // list.
    const Words args(words.begin() + std::min<std::ptrdiff_t>(2, std::ssize(words)), words.end());

    // Anything but a select or a read or write of the selected card ends the
    // type A activation whose UID the selects assemble.
    const bool keepsActivation =
        word == "t2t" || word == "mifare" ||
        (word == "a" && (option == "-anticol" || option == "-sel" || option == "-trans"));
    // The commands kept are those that act on the selected type A card; any other command forgets
    // its selected levels.
    if (!keepsActivation) {
        selected_.fill(std::nullopt);
    }

    for (const Fixed& fixed : kFixed) {
        if (words == fixed.words) {
            // Set-up commands are excluded because only the request and scan commands print ATQB
            // lines, and `DescribeReceived` reads them only for this kind.
            if (word == "b" && option != "-setup") {
                open_.kind = Kind::TypeBRequest;  // REQB, WUPB and Scan UID print ATQB lines
            } else if (word == "v" && option.starts_with("-inv")) {
                open_.kind = Kind::Inventory;
            }
            return std::string(fixed.name);
        }
    }
    for (const Labelling& l : kLabelled) {
        if (word == l.word && option == l.option) {
            return Labelled(l.name, args, l.labels);
        }
    }

    // Exactly one valid level argument is required; otherwise the line gets no annotation.
    if (word == "a" && option == "-anticol" && args.size() == 1 && Level(args[0])) {
        open_.kind = Kind::Anticollision;
        open_.level = *Level(args[0]);
        return "ANTICOLLISION CL" + std::to_string(open_.level);
    }
    if (word == "a" && option == "-sel" && !args.empty() && Level(args[0])) {
        const int level = *Level(args[0]);
        std::string name = "SELECT CL" + std::to_string(level);
        if (args.size() == 2) {
            Join(name, Cln(level, args[1]));
            // Only an 8-hex-digit CLn arms completion tracking; other CLn values are still named
            // but yield no UID.
            if (args[1].size() == kClnDigits && IsHex(args[1])) {
                open_.kind = Kind::Select;
                open_.level = level;
                // Stored in upper case so the "88" test and the assembled UID are uniform.
                open_.cln = Upper(args[1]);
            }
        }
        return name;
    }
    if ((word == "a" || word == "b" || word == "v") && option == "-trans" && !args.empty() &&
        (args[0] == "-crc" || args[0] == "-nocrc")) {
        std::string name = std::string(TechnologyName(word)) + " frame" +
                           (args[0] == "-crc" ? ", CRC added" : ", sent as typed");
        // The second argument, when present, is shown as the frame data.
        return args.size() > 1 ? name + ": " + std::string(args[1]) : name;
    }
    if (word == "mifare" && (option == "-cread" || option == "-cwrite") && !args.empty() &&
        (args[0] == "ka" || args[0] == "kb")) {
        std::string name = option == "-cread" ? "MIFARE Classic READ" : "MIFARE Classic WRITE";
        if (args.size() > 2) {
            // The block is shown from the third argument.
            name += ", block " + std::string(args[2]);
        }
        return name + (args[0] == "ka" ? ", key A" : ", key B");
    }
    if (word == "cd" && option == "-lpmcu" && args.size() == 1) {
        static constexpr std::pair<std::string_view, std::string_view> kModes[] = {
            {"-sleep2", "deep sleep"}, {"-sleep1", "sleep"}, {"-normal", "normal"}};
        for (const auto& [argument, mode] : kModes) {
            if (args[0] == argument) {
                return "card detection power mode, " + std::string(mode);
            }
        }
    }
    if (word == "cd" && option == "-wkuptime" && args.size() == 1) {
        return "card detection wake-up time, " + std::string(args[0]) + " ms";
    }
    if (word == "scan" && (option == "-start" || option == "-l") && args.size() == 1) {
        return std::string(option == "-start" ? "scan start: " : "engineer test start: ") +
               Technologies(args[0]);
    }
    if (word == "reg" && (option == "-rd" || option == "-wr") && !args.empty() && Sector(args[0])) {
        std::string name = option == "-rd" ? "register READ" : "register WRITE";
        name += ", sector " + std::string(*Sector(args[0]));
        static constexpr std::string_view kLabels[] = {"address", "value"};
        // The first argument is the sector; the words after it are labelled address and value.
        return Labelled(name, std::span(args).subspan(1), kLabels);
    }
    if (word == "setup" && (option == "-a" || option == "-b") && args.size() == 3 &&
        Sector(args[0])) {
        // For example, "setup -a -s0 12 34" gives "Config Setup, NFC-A sector 0 12H = 34".
        return std::string("Config Setup, ") + (option == "-a" ? "NFC-A" : "NFC-B") + " sector " +
               std::string(*Sector(args[0])) + " " + std::string(args[1]) +
               "H = " + std::string(args[2]);
    }
    return {};  // not a line of this tool's: no guess
}

namespace {

template <class Entries>
Annotation AnnotateAll(const Entries& entries) {
    // Capacity equals the entry count, which is at least the number of sent lines, so no exchange
    // is dropped and `Find` succeeds for every id.
    ExchangeAnnotator annotator(entries.size());
    Annotation out;
    out.rows.reserve(entries.size());
    std::uint64_t exchanges = 0;
    for (const ExchangeLog::Entry& entry : entries) {
        out.rows.push_back(annotator.Add(entry));
        if (entry.direction == ExchangeLog::Direction::Sent) {
            ++exchanges;
        }
    }
    out.exchanges.reserve(static_cast<std::size_t>(exchanges));
    for (std::uint64_t id = 0; id < exchanges; ++id) {
        // A fresh annotator numbers exchanges from 0, one per sent line, so these ids are exactly
        // those handed out.
        out.exchanges.push_back(*annotator.Find(id));
    }
    return out;
}

}  // namespace

// Both overloads share the template, so a span and the log's deque are annotated the same way.
Annotation Annotate(std::span<const ExchangeLog::Entry> entries) {
    return AnnotateAll(entries);
}

Annotation Annotate(const std::deque<ExchangeLog::Entry>& entries) {
    return AnnotateAll(entries);
}
