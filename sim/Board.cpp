/*
 * Simulates the reader board's command line. Incoming bytes are cut into lines by the framer. Each
 * line is matched against kCommands by its first word and option, and the handler fills a Reply
 * that Emit turns into timed output pieces, shaped by the fault settings. Card behaviour lives in
 * field_, which holds the scenario's cards; the board keeps the two register sectors, the
 * per-technology setup tables, the low-power settings and an optional scan. A scan lasts until the
 * next line, even an empty one, and its output comes only from Tick, which the caller runs at
 * NextTick.
 */
#include "Board.h"

#include <algorithm>

namespace sim {
namespace {

// Reply texts shared by several handlers.
constexpr const char* kNoCard = "no card";
constexpr const char* kBadArgument = "bad argument";

// Register addresses of the reader chip's two sectors.
bool ValidAddress(int sector, std::uint32_t a) {
    // Sector 0 accepts 0x00 to 0x3F except six addresses. Any other sector number is checked
    // against the sector 1 list. 0x08 is refused in sector 0 and accepted in sector 1.
    if (sector == 0) {
        return a <= 0x3F && a != 0x08 && a != 0x10 && a != 0x18 && a != 0x28 && a != 0x38 &&
               a != 0x3B;
    }
    static constexpr std::uint32_t kSector1[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08,
                                                 0x09, 0x0B, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
                                                 0x12, 0x13, 0x2E, 0x2F, 0x37};
    return std::find(std::begin(kSector1), std::end(kSector1), a) != std::end(kSector1);
}

// One power-on register value.
struct RegisterDefault {
    int sector;
    std::uint8_t address;
    std::uint8_t value;
};
// Registers not listed here start at 0 after ResetRegisters.
constexpr RegisterDefault kRegisterDefaults[] = {
    {0, 0x01, 0x07}, {0, 0x02, 0x80}, {0, 0x13, 0x10}, {0, 0x17, 0x3B}, {0, 0x39, 0x10},
    {0, 0x3F, 0x71}, {1, 0x11, 0x03}, {1, 0x12, 0x10}, {1, 0x13, 0x12}, {1, 0x37, 0x5A},
};

// Splits on runs of space, tab and '\n', so no empty words appear. '\r' is not a separator and
// stays inside a word. "reg  -rd\t-s0 10" gives four words, each a view into line.
std::vector<std::string_view> Split(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') {
            ++i;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

// Done maps to an empty text. Handlers call this only for other outcomes.
const char* OutcomeText(Outcome o) {
    switch (o) {
        case Outcome::NoCard:
            return kNoCard;
        case Outcome::Nak:
            return "NAK";
        case Outcome::AuthFailed:
            return "auth failed";
        case Outcome::AccessDenied:
            return "access denied";
        case Outcome::WriteRefused:
            return "write refused";
        case Outcome::NotAvailable:
            return "block not available";
        case Outcome::Done:
            break;
    }
    return "";
}

}  // namespace

// Arguments of the lambdas: the board, the words after the option, the reply, the time.
const Board::Command Board::kCommands[] = {
    {"rf", "-off", true, false,
     [](Board& b, const Args&, Reply& r, Clock::time_point) {
         // Each entry names its command word and option and gives two flags. Execute reads them as
         // whether extra words are refused and whether the RF field must be on.
         b.field_.SetRf(false);
         r.Line("RF field off");
     }},
    {"rf", "-reset", true, false,
     [](Board& b, const Args&, Reply& r, Clock::time_point) {
         b.field_.SetRf(false);
         // A reset is the field switched off and then on again, under a single reply line.
         b.field_.SetRf(true);
         r.Line("RF field reset");
     }},
    {"a", "-setup", true, false,
     [](Board& b, const Args&, Reply& r, Clock::time_point) { b.Mode('a', r); }},
    {"a", "-getuid", true, true,
     [](Board& b, const Args&, Reply& r, Clock::time_point) { b.GetUidA(r); }},
    {"a", "-reqa", true, true,
     [](Board& b, const Args&, Reply& r, Clock::time_point) { b.RequestA(false, r); }},
    {"a", "-wupa", true, true,
     [](Board& b, const Args&, Reply& r, Clock::time_point) { b.RequestA(true, r); }},
    {"a", "-hlta", true, true,
     [](Board& b, const Args&, Reply& r, Clock::time_point) {
         b.field_.HaltA();
         r.Line("HLTA sent");
     }},
    {"a", "-anticol", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.Anticol(a, r); }},
    {"a", "-sel", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.Select(a, r); }},
    {"a", "-trans", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.Transceive('a', a, r); }},
    {"t2t", "-rd", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.T2tRead(a, r); }},
    {"t2t", "-wr", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.T2tWrite(a, r); }},
    {"b", "-setup", true, false,
     [](Board& b, const Args&, Reply& r, Clock::time_point) { b.Mode('b', r); }},
    {"b", "-reqb", true, true,
     [](Board& b, const Args&, Reply& r, Clock::time_point) { b.RequestB(false, r); }},
    {"b", "-wupb", true, true,
     [](Board& b, const Args&, Reply& r, Clock::time_point) { b.RequestB(true, r); }},
    {"b", "-halt", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.HaltOrAttribB(true, a, r); }},
    {"b", "-attrib", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.HaltOrAttribB(false, a, r); }},
    {"b", "-getuid", true, true,
     [](Board& b, const Args&, Reply& r, Clock::time_point) {
         // This always wakes cards (WUPB). The PUPI is bytes 1 to 4 of each ATQB. With no card,
         // RequestB has already set the error and the loop runs zero times.
         for (const auto& atqb : b.RequestB(true, r)) {
             r.Line("PUPI: " + ToHex(std::span<const std::uint8_t>(atqb).subspan(1, 4)));
         }
     }},
    {"b", "-trans", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.Transceive('b', a, r); }},
    {"v", "-setup", true, false,
     [](Board& b, const Args&, Reply& r, Clock::time_point) { b.Mode('v', r); }},
    {"v", "-inv1", true, true,
     [](Board& b, const Args&, Reply& r, Clock::time_point) { b.Inventory(false, r); }},
    {"v", "-inv16", true, true,
     [](Board& b, const Args&, Reply& r, Clock::time_point) { b.Inventory(true, r); }},
    {"v", "-quiet", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.Quiet(a, r); }},
    {"v", "-rd", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.ReadV(a, r); }},
    {"v", "-wr", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.WriteV(a, r); }},
    {"v", "-trans", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.Transceive('v', a, r); }},
    {"mifare", "-cread", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.Classic(false, a, r); }},
    {"mifare", "-cwrite", false, true,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.Classic(true, a, r); }},
    {"cd", "-lpmcu", false, false,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.PowerMode(a, r); }},
    {"cd", "-wkuptime", false, false,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.WakeUpTime(a, r); }},
    {"cd", "-cal", true, false,
     [](Board& b, const Args&, Reply& r, Clock::time_point) {
         // Reports the current power mode and wake-up time. The reference value is fixed.
         r.Line("Calibration done, power mode " + b.powerMode_ + ", wake-up " +
                std::to_string(b.wakeUpMs_) + " ms, reference 40");
     }},
    {"scan", "-start", false, false,
     [](Board& b, const Args& a, Reply& r, Clock::time_point now) { b.StartScan(false, a, r, now); }},
    {"scan", "-l", false, false,
     [](Board& b, const Args& a, Reply& r, Clock::time_point now) { b.StartScan(true, a, r, now); }},
    {"reg", "-rd", false, false,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.RegRead(a, r); }},
    {"reg", "-wr", false, false,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.RegWrite(a, r); }},
    {"setup", "-a", false, false,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.SetupEntry('a', a, r); }},
    {"setup", "-b", false, false,
     [](Board& b, const Args& a, Reply& r, Clock::time_point) { b.SetupEntry('b', a, r); }},
    {"setup", "-clear", true, false,
     [](Board& b, const Args&, Reply& r, Clock::time_point) {
         // Clears the stored entries of both technologies. Registers keep any values already
         // applied.
         b.setup_.clear();
         r.Line("Setup table cleared");
     }},
    {"info", nullptr, true, false,
     [](Board&, const Args&, Reply& r, Clock::time_point) {
         r.Line(kBanner);
         r.Line("Reader chip QM71, register sectors 0 and 1");
     }},
};

// The registers hold their defaults from construction on.
Board::Board(Scenario scenario) : field_(std::move(scenario)) {
    ResetRegisters();
}

// Zeroes both sectors first, so any value not in kRegisterDefaults ends up 0.
void Board::ResetRegisters() {
    for (auto& sector : registers_) {
        sector.fill(0);
    }
    for (const auto& d : kRegisterDefaults) {
        registers_[static_cast<std::size_t>(d.sector)][d.address] = d.value;
    }
}

// ---- framing and output ----

BoardOutput Board::Receive(std::string_view bytes, Clock::time_point now) {
    // Execute runs once for each line the framer hands back, each adding its pieces to the same
    // output in order.
    BoardOutput out;
    framer_.Feed(bytes, out, [&](std::string_view line, bool overlong) {
        Execute(line, overlong, now, out.pieces);
    });
    return out;
}

// With the fault on, each line is wrapped in one NUL byte on each side.
std::string Board::Decorate(const std::string& line) const {
    if (!faults_.insertNulAndHighBytes) {
        return line;
    }
    return std::string(1, '\0') + line + std::string(1, '\0');
}

// Lines get CRLF endings, then "OK" follows when the reply completed and nothing withholds it.
// With no faults, lines {"SAK: 08"} become one piece "SAK: 08\r\nOK\r\n" after replyDelay_. The
// byte fault first sends one line of every byte from 0x80 to 0xFF. okInsideWord sends "TOKEN" in
// place of "OK".
void Board::Emit(const Reply& reply, std::vector<Piece>& out, bool withholdOk) const {
    std::string body;
    if (faults_.insertNulAndHighBytes) {
        for (int b = 0x80; b <= 0xFF; ++b) {
            body.push_back(static_cast<char>(b));
        }
        body += "\r\n";
    }
    for (const auto& line : reply.lines) {
        body += Decorate(line) + "\r\n";
    }
    std::string completion;
    // The OK is dropped when the reply did not complete, when the board-wide withholdOk fault is
    // on, or when this line matched withholdOkFor.
    if (reply.completed && !faults_.withholdOk && !withholdOk) {
        completion = Decorate(faults_.okInsideWord ? "TOKEN" : "OK") + "\r\n";
    }
    if (faults_.okDelay.count() > 0 && !completion.empty()) {
        // With an OK delay, the lines and the OK go as two pieces, the OK after faults_.okDelay.
        out.push_back({std::move(body), replyDelay_});
        out.push_back({std::move(completion), faults_.okDelay});
    } else {
        out.push_back({body + completion, replyDelay_});
    }
}

void Board::Execute(std::string_view line, bool overlong, Clock::time_point now,
                    std::vector<Piece>& out) {
    Reply reply;
    // A line that is too long runs nothing and returns before the scan reset below, so it does not
    // end a scan.
    if (overlong) {
        reply.Error("line too long");
        Emit(reply, out);
        return;
    }
    const Args words = Split(line);
    // An empty or blank line only stops a scan. With no scan running, nothing at all is sent, not
    // even OK.
    if (words.empty()) {
        if (scan_) {
            scan_.reset();
            reply.Line("Scan stopped");
            Emit(reply, out);
        }
        return;
    }
    // Reset before the lookup, so an unknown command also ends a scan.
    scan_.reset();  // any command ends a running scan
    for (const Command& cmd : kCommands) {
        const std::size_t skip = cmd.option == nullptr ? 1 : 2;
        // The first matching entry wins. "a -sel 1 88040A0B" matches a/-sel with args {"1",
        // "88040A0B"}. A plain "a" matches no entry and gets "unknown command".
        if (words[0] != cmd.word ||
            (cmd.option != nullptr && (words.size() < 2 || words[1] != cmd.option))) {
            continue;
        }
        const Args args(words.begin() + static_cast<std::ptrdiff_t>(skip), words.end());
        // Extra words are checked before the field, so "a -getuid x" with RF off reports a bad
        // argument.
        if (cmd.noArguments && !args.empty()) {
            reply.Error(kBadArgument);
        } else if (cmd.needsField && !field_.RfOn()) {
            reply.Error("RF off");
        } else {
            cmd.handler(*this, args, reply, now);
        }
        // withholdOkFor is compared as a prefix of the raw line, and an empty value never
        // withholds.
        Emit(reply, out, !faults_.withholdOkFor.empty() && line.starts_with(faults_.withholdOkFor));
        return;
    }
    reply.Error("unknown command");
    Emit(reply, out);
}

// ---- scan ----

std::optional<Clock::time_point> Board::NextTick() const {
    if (!scan_) {
        return std::nullopt;
    }
    return scan_->next;
}

// Mask bit 1 selects type A, bit 2 type B and bit 4 type V, with one line per scenario card of
// each selected type. The caller must have a scan running.
std::vector<std::string> Board::Detections() const {
    std::vector<std::string> lines;
    const Scenario& s = field_.scenario();
    if (scan_->mask & 1u) {
        for (const auto& c : s.typeA) {
            lines.push_back("Card detected: NFC-A " + ToHex(c.uid));
        }
    }
    if (scan_->mask & 2u) {
        for (const auto& c : s.typeB) {
            lines.push_back("Card detected: NFC-B " + ToHex(c.pupi));
        }
    }
    if (scan_->mask & 4u) {
        for (const auto& t : s.vicinity) {
            lines.push_back("Card detected: NFC-V " + ToHex(t.uid));
        }
    }
    return lines;
}

// Returns nothing until the scan is due. Each tick adds a ".\r\n" line, and every
// ticksPerWakeUp-th tick is a wake-up. Card lines appear on every wake-up in engineer mode, and
// only on the first wake-up for a plain scan. With ticksPerWakeUp 5, a plain scan reports cards at
// tick 5 only, and an engineer scan at 5, 10, 15 and on.
std::vector<Piece> Board::Tick(Clock::time_point now) {
    if (!scan_ || now < scan_->next) {
        return {};
    }
    // At least 1, so a wake-up time shorter than kTick neither yields 0 nor divides by zero.
    const long ticksPerWakeUp = std::max(1L, static_cast<long>(wakeUpMs_ / kTick.count()));
    // The flood fault emits kFloodBatch ticks at once and makes the scan due again at once.
    const int count = faults_.floodProgress ? kFloodBatch : 1;
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        ++scan_->ticks;
        bytes += ".\r\n";
        const bool wakeUp = scan_->ticks % ticksPerWakeUp == 0;
        if (wakeUp && (scan_->engineer || scan_->ticks == ticksPerWakeUp)) {
            for (const auto& line : Detections()) {
                bytes += line + "\r\n";
            }
        }
    }
    if (faults_.floodProgress) {
        scan_->next = now;
    } else {
        // Advancing from the last due time keeps the ticks at a steady rate.
        scan_->next += kTick;
        if (scan_->next <= now) {
            scan_->next = now + kTick;  // late: no burst of catch-up lines
        }
    }
    // Scan output is one piece with no delay.
    return {Piece{std::move(bytes), {}}};
}

// Takes exactly one hex digit no greater than 7 as the mask: "scan -start 5" selects types A and
// V. Execute has already ended any earlier scan, so a bad argument leaves none running. The new
// scan is first due one kTick after now.
void Board::StartScan(bool engineer, const Args& args, Reply& reply, Clock::time_point now) {
    std::optional<std::uint32_t> mask;
    if (args.size() == 1 && args[0].size() == 1) {
        mask = ParseHexNumber(args[0], 7);
    }
    if (!mask) {
        reply.Error(kBadArgument);
        return;
    }
    scan_ = Scan{engineer, *mask, 0, now + kTick};
    reply.Line(std::string(engineer ? "Engineer test" : "Scan") + " started, mask " +
               ToHex(*mask, 1));
}

// ---- RF field and technology set-up ----

void Board::Mode(char technology, Reply& reply) {
    // Turns the field on, then writes the stored setup entries for this technology into the
    // registers. The table stores entries only for 'a' and 'b', so 'v' applies none.
    field_.SetRf(true);
    for (const auto& [where, value] : setup_[technology]) {
        registers_[static_cast<std::size_t>(where.first)][where.second] = value;
    }
    // Any letter other than 'a' or 'b' is reported as ISO15693.
    reply.Line(technology == 'a'   ? "ISO14443A mode"
               : technology == 'b' ? "ISO14443B mode"
                                   : "ISO15693 mode");
}

// ---- type A ----

void Board::GetUidA(Reply& reply) {
    std::uint16_t atqa = 0;
    std::uint8_t sak = 0;
    // No UID is given, so the field picks the card to activate.
    const TypeACard* card = field_.ActivateA(std::nullopt, atqa, sak);
    if (card == nullptr) {
        return reply.Error(kNoCard);
    }
    reply.Line("ATQA: " + ToHex(atqa, 4));
    reply.Line("SAK: " + ToHex(sak, 2));
    reply.Line("UID: " + ToHex(card->uid));
}

void Board::RequestA(bool wakeUp, Reply& reply) {
    const auto atqa = field_.RequestA(wakeUp);
    if (!atqa) {
        return reply.Error(kNoCard);
    }
    reply.Line("ATQA: " + ToHex(*atqa, 4));
}

void Board::Anticol(const Args& args, Reply& reply) {
    // The cascade level must be the single character '1', '2' or '3'.
    if (args.size() != 1 || args[0].size() != 1 || args[0][0] < '1' || args[0][0] > '3') {
        return reply.Error(kBadArgument);
    }
    const int level = args[0][0] - '0';
    const auto answer = field_.AnticollisionA(level);
    if (!answer) {
        return reply.Error(kNoCard);
    }
    // A collision notice comes before the UID line when more than one card answered.
    if (answer->cards > 1) {
        reply.Line("Collision, " + std::to_string(answer->cards) + " cards: resolved");
    }
    reply.Line("UID CL" + std::to_string(level) + ": " + ToHex(answer->cln));
}

void Board::Select(const Args& args, Reply& reply) {
    std::optional<Bytes> cln;
    // Needs a level from 1 to 3 and exactly 4 hex bytes.
    if (args.size() == 2 && args[0].size() == 1 && args[0][0] >= '1' && args[0][0] <= '3') {
        cln = ParseHexBytes(args[1], 4);
    }
    if (!cln) {
        return reply.Error(kBadArgument);
    }
    const auto sak = field_.SelectA(args[0][0] - '0', *cln);
    if (!sak) {
        return reply.Error(kNoCard);
    }
    reply.Line("SAK: " + ToHex(*sak, 2));
}

void Board::T2tRead(const Args& args, Reply& reply) {
    // One argument, a page number from 0 to 0xFF.
    const auto page = args.size() == 1 ? ParseHexNumber(args[0], 0xFF) : std::nullopt;
    if (!page) {
        return reply.Error(kBadArgument);
    }
    Bytes data;
    const Outcome o = field_.T2tRead(*page, data);
    if (o != Outcome::Done) {
        return reply.Error(OutcomeText(o));
    }
    const std::size_t pages = field_.T2tPages();
    // The field returns four pages, and the shown page numbers wrap modulo the tag's page count.
    // On a 16-page tag, reading 0E shows pages 0E, 0F, 00, 01.
    for (std::size_t i = 0; i < 4; ++i) {  // the read rolls over to page 0
        const std::span<const std::uint8_t> bytes(data.data() + i * kT2tPageSize, kT2tPageSize);
        reply.Line("Page " + ToHex(static_cast<std::uint32_t>((*page + i) % pages), 2) + ": " +
                   ToHex(bytes));
    }
}

void Board::T2tWrite(const Args& args, Reply& reply) {
    std::optional<std::uint32_t> page;
    std::optional<Bytes> data;
    if (args.size() == 2) {
        page = ParseHexNumber(args[0], 0xFF);
        // The data must be exactly one page of bytes.
        data = ParseHexBytes(args[1], kT2tPageSize);
    }
    if (!page || !data) {
        return reply.Error(kBadArgument);
    }
    const Outcome o = field_.T2tWrite(*page, *data);
    if (o != Outcome::Done) {
        return reply.Error(OutcomeText(o));
    }
    reply.Line("Page " + ToHex(*page, 2) + " written");
}

// ---- raw frames ----

void Board::Transceive(char technology, const Args& args, Reply& reply) {
    std::optional<Bytes> frame;
    // Needs "-crc" or "-nocrc" and then a hex frame of 1 to 64 bytes.
    if (args.size() == 2 && (args[0] == "-crc" || args[0] == "-nocrc")) {
        frame = ParseHexBytes(args[1]);
    }
    if (!frame || frame->empty() || frame->size() > 64) {
        return reply.Error(kBadArgument);
    }
    const bool addCrc = args[0] == "-crc";
    // CrcA serves type A; types B and V both use CrcB.
    auto crc = technology == 'a' ? &CrcA : &CrcB;
    // Without "-crc" the frame goes out as typed: the card sees a CRC only if
    // the user put a valid one at its end. A 1-byte type A frame is a short
    // frame (REQA, WUPA), which never carries a CRC.
    const bool shortFrame = technology == 'a' && frame->size() == 1;
    bool crcOk = addCrc || shortFrame;
    Bytes payload = *frame;
    // With "-nocrc", a valid CRC the user typed at the end is removed and counts as valid.
    // Otherwise the frame goes out whole, with crcOk false.
    if (!addCrc && !shortFrame && EndsInCrc(*frame, crc)) {
        payload.resize(payload.size() - 2);
        crcOk = true;
    }
    const auto answer = technology == 'a'   ? field_.TransceiveA(payload, crcOk)
                        : technology == 'b' ? field_.TransceiveB(payload, crcOk)
                                            : field_.TransceiveV(payload, crcOk);
    if (!answer) {
        return reply.Error("no answer");
    }
    if (answer->collision) {
        return reply.Error("collision");
    }
    // A 4-bit answer of 0x0A is shown as ACK, and any other value as NAK.
    if (answer->fourBits) {
        reply.Line(std::string("RX: ") + (answer->bytes[0] == 0x0A ? "A (ACK)" : "0 (NAK)"));
        return;
    }
    Bytes shown = answer->bytes;
    // With "-nocrc", the card's CRC is added back so the shown bytes match what came over the air.
    // With "-crc" it is left off.
    if (answer->withCrc && !addCrc) {
        AppendCrc(shown, crc(answer->bytes));  // shown as received, CRC included
    }
    reply.Line("RX: " + ToHex(shown));
}

// ---- type B ----

std::vector<Bytes> Board::RequestB(bool wakeUp, Reply& reply) {
    // Each ATQB is laid out as byte 0, PUPI in bytes 1 to 4, application data in 5 to 8 and
    // protocol info from 9 on. With no card, the error is set and the empty list is still
    // returned.
    auto atqbs = field_.RequestB(wakeUp);
    if (atqbs.empty()) {
        reply.Error(kNoCard);
    }
    for (const auto& atqb : atqbs) {
        // 0x50, PUPI, application data, protocol info
        const std::span<const std::uint8_t> b(atqb);
        reply.Line("ATQB: " + ToHex(b.subspan(1, 4)) + " " + ToHex(b.subspan(5, 4)) + " " +
                   ToHex(b.subspan(9)));
    }
    return atqbs;
}

void Board::HaltOrAttribB(bool halt, const Args& args, Reply& reply) {
    // One argument, a 4-byte PUPI.
    const auto pupi = args.size() == 1 ? ParseHexBytes(args[0], 4) : std::nullopt;
    if (!pupi) {
        return reply.Error(kBadArgument);
    }
    if (!(halt ? field_.HaltB(*pupi) : field_.AttribB(*pupi))) {
        return reply.Error(kNoCard);
    }
    reply.Line(halt ? "HLTB answer: 00" : "ATTRIB answer: 00");
}

// ---- ISO15693 ----

void Board::Inventory(bool sixteenSlots, Reply& reply) {
    auto tags = field_.Inventory();
    if (tags.empty()) {
        return reply.Error(kNoCard);
    }
    // A tag answers in the slot named by the low 4 bits of its UID; tags that
    // share a slot collide and are told apart by further rounds with a mask.
    auto slot = [sixteenSlots](const VicinityTag* t) {
        // The slot is the low nibble of the UID's last byte. A 1-slot inventory puts every tag in
        // slot 0.
        return sixteenSlots ? t->uid.back() & 0x0F : 0;
    };
    // The sort is stable, so tags within a slot keep the field's order.
    std::stable_sort(tags.begin(), tags.end(),
                     [&](const VicinityTag* x, const VicinityTag* y) { return slot(x) < slot(y); });
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // One line per run of two or more tags in the same slot, written at the run's first tag.
        // UIDs ending 0x13 and 0x23 in a 16-slot inventory give one "Collision in slot 3" line.
        if (i + 1 < tags.size() && slot(tags[i]) == slot(tags[i + 1]) &&
            (i == 0 || slot(tags[i - 1]) != slot(tags[i]))) {
            reply.Line("Collision in slot " + std::to_string(slot(tags[i])) + ": resolved");
        }
    }
    for (const VicinityTag* t : tags) {
        // UIDs are listed in slot order.
        reply.Line("UID: 0x" + ToHex(t->uid));
    }
}

void Board::Quiet(const Args& args, Reply& reply) {
    const auto uid = args.size() == 1 ? ParseHexBytes(args[0], 8) : std::nullopt;
    if (!uid) {
        return reply.Error(kBadArgument);
    }
    field_.StayQuiet(*uid);  // never answered, so the board cannot tell whether a tag heard it
    reply.Line("Stay quiet sent");
}

void Board::ReadV(const Args& args, Reply& reply) {
    std::optional<std::uint32_t> block;
    std::optional<Bytes> uid;
    if (args.size() == 2) {
        // The block comes before the 8-byte UID.
        block = ParseHexNumber(args[0], 0xFF);
        uid = ParseHexBytes(args[1], 8);
    }
    if (!block || !uid) {
        return reply.Error(kBadArgument);
    }
    Bytes data;
    const Outcome o = field_.ReadV(*uid, *block, data);
    if (o != Outcome::Done) {
        return reply.Error(OutcomeText(o));
    }
    reply.Line("Block " + ToHex(*block, 2) + ": " + ToHex(data));
}

void Board::WriteV(const Args& args, Reply& reply) {
    std::optional<std::uint32_t> block;
    std::optional<Bytes> data;
    std::optional<Bytes> uid;
    if (args.size() == 3) {
        block = ParseHexNumber(args[0], 0xFF);
        // The data must be exactly one block, followed by the 8-byte UID.
        data = ParseHexBytes(args[1], kVicinityBlockSize);
        uid = ParseHexBytes(args[2], 8);
    }
    if (!block || !data || !uid) {
        return reply.Error(kBadArgument);
    }
    const Outcome o = field_.WriteV(*uid, *block, *data);
    if (o != Outcome::Done) {
        return reply.Error(OutcomeText(o));
    }
    reply.Line("Block " + ToHex(*block, 2) + " written");
}

// ---- MIFARE Classic ----

void Board::Classic(bool write, const Args& args, Reply& reply) {
    std::optional<Bytes> key;
    std::optional<std::uint32_t> block;
    // Preset to empty, so a read passes the data check. A write replaces it with the parsed block.
    std::optional<Bytes> data = Bytes{};
    // A read takes 3 words and a write takes 4, each starting with ka or kb and then a 6-byte key
    // and a block number.
    if (args.size() == (write ? 4u : 3u) && (args[0] == "ka" || args[0] == "kb")) {
        key = ParseHexBytes(args[1], 6);
        block = ParseHexNumber(args[2], 0xFF);
        if (write) {
            data = ParseHexBytes(args[3], kClassicBlockSize);
        }
    }
    if (!key || !block || !data) {
        return reply.Error(kBadArgument);
    }
    const bool keyB = args[0] == "kb";
    Bytes read;
    const Outcome o = write ? field_.ClassicWrite(keyB, *key, *block, *data)
                            : field_.ClassicRead(keyB, *key, *block, read);
    if (o != Outcome::Done) {
        return reply.Error(OutcomeText(o));
    }
    // A read shows the block's bytes; a write only confirms it.
    reply.Line("Block " + ToHex(*block, 2) + (write ? " written" : ": " + ToHex(read)));
}

// ---- low-power card detection ----

void Board::PowerMode(const Args& args, Reply& reply) {
    // Maps each accepted option to its shown name. Anything else, or more than one word, is a bad
    // argument.
    static const std::pair<const char*, const char*> kModes[] = {
        {"-sleep2", "deep sleep"}, {"-sleep1", "sleep"}, {"-normal", "normal"}};
    for (const auto& [option, name] : kModes) {
        if (args.size() == 1 && args[0] == option) {
            powerMode_ = name;
            reply.Line(std::string("Power mode: ") + name);
            return;
        }
    }
    reply.Error(kBadArgument);
}

void Board::WakeUpTime(const Args& args, Reply& reply) {
    const auto ms = args.size() == 1 ? ParseDecimal(args[0]) : std::nullopt;
    // Only 100, 200, 500 and 1000 ms are accepted.
    if (!ms || (*ms != 100 && *ms != 200 && *ms != 500 && *ms != 1000)) {
        return reply.Error(kBadArgument);
    }
    wakeUpMs_ = *ms;
    reply.Line("Wake-up time: " + std::to_string(*ms) + " ms");
}

// ---- registers and the setup table ----

std::optional<int> Board::Sector(std::string_view arg) const {
    if (arg == "-s0") {
        return 0;
    }
    if (arg == "-s1") {
        return 1;
    }
    return std::nullopt;
}

// The address must be a hex number of at most 0xFF that ValidAddress allows for the sector.
std::optional<std::uint32_t> Board::Address(int sector, std::string_view arg) const {
    const auto a = ParseHexNumber(arg, 0xFF);
    if (!a || !ValidAddress(sector, *a)) {
        return std::nullopt;
    }
    return a;
}

void Board::RegRead(const Args& args, Reply& reply) {
    auto line = [this](int sector, std::uint32_t a) {
        return "s" + std::to_string(sector) + " " + ToHex(a, 2) + ": " +
               ToHex(registers_[static_cast<std::size_t>(sector)][a], 2);
    };
    // Lists every valid address of both sectors in order. 0 to 63 covers all of sector 0 and the
    // highest sector 1 address, 0x37.
    if (args.size() == 1 && args[0] == "-all") {
        for (int sector = 0; sector < 2; ++sector) {
            for (std::uint32_t a = 0; a < 64; ++a) {
                if (ValidAddress(sector, a)) {
                    reply.Line(line(sector, a));
                }
            }
        }
        return;
    }
    // Each step runs only if the one before succeeded, so checking the last one covers all of
    // them.
    const auto sector = args.size() == 2 ? Sector(args[0]) : std::nullopt;
    const auto address = sector ? Address(*sector, args[1]) : std::nullopt;
    if (!address) {
        return reply.Error(kBadArgument);
    }
    reply.Line(line(*sector, *address));
}

void Board::RegWrite(const Args& args, Reply& reply) {
    // Restores the power-on values; the setup table is left alone.
    if (args.size() == 1 && args[0] == "-default") {
        ResetRegisters();
        reply.Line("Registers set to their defaults");
        return;
    }
    const auto sector = args.size() == 3 ? Sector(args[0]) : std::nullopt;
    const auto address = sector ? Address(*sector, args[1]) : std::nullopt;
    const auto value = address ? ParseHexNumber(args[2], 0xFF) : std::nullopt;
    if (!value) {
        return reply.Error(kBadArgument);
    }
    // The value was parsed with a limit of 0xFF, so the cast keeps it whole.
    registers_[static_cast<std::size_t>(*sector)][*address] = static_cast<std::uint8_t>(*value);
    reply.Line("s" + std::to_string(*sector) + " " + ToHex(*address, 2) + ": " + ToHex(*value, 2));
}

// Stores an entry that the next "a -setup" or "b -setup" applies through Mode. A later entry for
// the same sector and address replaces the earlier one.
void Board::SetupEntry(char technology, const Args& args, Reply& reply) {
    const auto sector = args.size() == 3 ? Sector(args[0]) : std::nullopt;
    const auto address = sector ? Address(*sector, args[1]) : std::nullopt;
    const auto value = address ? ParseHexNumber(args[2], 0xFF) : std::nullopt;
    if (!value) {
        return reply.Error(kBadArgument);
    }
    setup_[technology][{*sector, *address}] = static_cast<std::uint8_t>(*value);
    // 'a' shows as A and any other letter as B.
    reply.Line(std::string("Setup ") + (technology == 'a' ? "A" : "B") + " s" +
               std::to_string(*sector) + " " + ToHex(*address, 2) + ": " + ToHex(*value, 2));
}

}  // namespace sim
