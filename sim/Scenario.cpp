/*
 * Builds the virtual field from scenario text. ParseScenario cuts the text into lines, strips
 * comments and blank lines, and hands each remaining line to a LineParser. The parser checks every
 * KEY=VALUE word against the known field names and dispatches on the card kind. Each kind's method
 * reads its fields or their defaults, lays out the memory of a fresh card, lets DATA words
 * overwrite it, and appends the card to the Scenario. The first failing line stops parsing, and
 * its reason, written through the parser's shared error string, is prefixed with the line number.
 */
#include "Scenario.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace sim {

// DefaultScenario parses this on every call, so it must stay valid scenario text: a failure here
// gives an empty field, not an error.
const char* const kDefaultScenarioText =
    "# NFC Forum Type 2 Tag, 7-byte UID (cascade levels 1 and 2)\n"
    "typea UID=041A2B3C4D5E6F TAG=t2t\n"
    "# MIFARE Classic 1K, 4-byte UID, both keys 3C5A96E10B2D\n"
    "typea UID=5E2D7A91 TAG=classic1k KEYA=3C5A96E10B2D KEYB=3C5A96E10B2D\n"
    "typeb PUPI=1A2B3C4D APP=00000000 PROTO=008171\n"
    "iso15693 UID=E004015012345678\n"
    "iso15693 UID=E004015087654321\n";

namespace {

constexpr std::uint8_t kCascadeTag = 0x88;
const Bytes kDefaultKey = {0x3C, 0x5A, 0x96, 0xE1, 0x0B, 0x2D};
// Access bits and general purpose byte of every sector trailer.
const Bytes kAccessBits = {0x7F, 0x07, 0x88, 0x69};

// Folds up to `count` bytes from `from` with XOR, stopping early at the end of `bytes`; an empty
// range gives 0.
std::uint8_t Xor(const Bytes& bytes, std::size_t from, std::size_t count) {
    std::uint8_t x = 0;
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
        x = static_cast<std::uint8_t>(x ^ bytes[i]);
    }
    return x;
}

// For the default UID 041A2B3C4D5E6F, BCC0 = 88^04^1A^2B = BD goes in byte 3 and BCC1 =
// 3C^4D^5E^6F = 40 in byte 8. A 4- or 10-byte UID is copied raw from byte 0 with no check bytes.
// The parser passes 16 to 256 pages, which leaves room for the 33 bytes written here.
Bytes Type2TagMemory(const Bytes& uid, std::size_t pages) {
    Bytes mem(pages * kT2tPageSize, 0);
    if (uid.size() == 7) {
        // Page 0: UID0..2 and BCC0 over the cascade tag; page 1: UID3..6; page 2: BCC1,
        // an internal byte and the two lock bytes.
        std::copy(uid.begin(), uid.begin() + 3, mem.begin());
        mem[3] = static_cast<std::uint8_t>(kCascadeTag ^ Xor(uid, 0, 3));
        std::copy(uid.begin() + 3, uid.end(), mem.begin() + 4);
        mem[8] = Xor(uid, 3, 4);
        mem[9] = 0x48;
    } else {
        std::copy(uid.begin(), uid.end(), mem.begin());
    }
    // Capability container: NDEF magic number, version 1.0, data area size, read/write.
    mem[12] = 0xE1;
    mem[13] = 0x10;
    // Data area size in 8-byte units over all pages after the first four: 45 pages give 41*4/8 =
    // 20 (0x14), capped so it fits one byte.
    mem[14] =
        static_cast<std::uint8_t>(std::min<std::size_t>((pages - 4) * kT2tPageSize / 8, 0xFF));
    mem[15] = 0x00;
    // NDEF message TLV holding one well-known text record "Orvanel" (language "en").
    const std::string text = "Orvanel";
    // Header, type length 1, payload length (status byte plus the two language bytes plus the
    // text, 3+7 = 10), type 'T', then the status byte 0x02 giving the language code length.
    Bytes record = {0xD1, 0x01, static_cast<std::uint8_t>(3 + text.size()), 'T', 0x02, 'e', 'n'};
    record.insert(record.end(), text.begin(), text.end());
    // Tag 0x03 with a one-byte length (14 here), then the record and the 0xFE terminator, written
    // from page 4, right after the capability container.
    Bytes tlv = {0x03, static_cast<std::uint8_t>(record.size())};
    tlv.insert(tlv.end(), record.begin(), record.end());
    tlv.push_back(0xFE);
    std::copy(tlv.begin(), tlv.end(), mem.begin() + 16);
    return mem;
}

// Bytes after the UID, its BCC and the SAK and ATQA bytes get a rising sequence from 0x62 up to
// byte 16: eight such bytes for a 4-byte UID, six for a 7-byte UID and three for a 10-byte UID.
Bytes Classic1KMemory(const Bytes& uid, const Bytes& keyA, const Bytes& keyB) {
    Bytes mem(kClassicBlocks * kClassicBlockSize, 0);
    // Manufacturer block: UID (with its BCC for a 4-byte UID), SAK, ATQA, maker data.
    std::size_t at = 0;
    for (std::uint8_t b : uid) {
        mem[at++] = b;
    }
    if (uid.size() == 4) {
        mem[at++] = Xor(uid, 0, 4);
    }
    mem[at++] = 0x08;
    mem[at++] = 0x04;
    mem[at++] = 0x00;
    for (std::uint8_t maker = 0x62; at < kClassicBlockSize; ++maker) {
        mem[at++] = maker;
    }
    // Blocks 3, 7, …, 63 are the sector trailers, with key A in bytes 0-5, the access bits in 6-9
    // and key B in 10-15; every other block past the first stays zeroed.
    for (std::size_t trailer = 3; trailer < kClassicBlocks; trailer += 4) {
        auto out = mem.begin() + static_cast<std::ptrdiff_t>(trailer * kClassicBlockSize);
        out = std::copy(keyA.begin(), keyA.end(), out);
        out = std::copy(kAccessBits.begin(), kAccessBits.end(), out);
        std::copy(keyB.begin(), keyB.end(), out);
    }
    return mem;
}

// Holds the KEY=VALUE words of one line in order, with repeats kept, since DataFields applies
// every DATA word.
struct Fields {
    std::vector<std::pair<std::string, std::string>> pairs;

    // Returns the last value given for `key`, so for a repeated single-valued field the last one
    // wins; returns nullptr when the key is absent.
    const std::string* Get(const std::string& key) const {
        const std::string* found = nullptr;
        for (const auto& [k, v] : pairs) {
            if (k == key) {
                found = &v;
            }
        }
        return found;
    }
};

// On failure each method returns false after Fail has stored the reason in the caller's string,
// which must outlive the parser.
class LineParser {
public:
    explicit LineParser(std::string& error) : error_(error) {}

    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }

    // Reads a hex field of exactly `count` bytes (any even count when 0), or the default.
    bool HexField(const Fields& f, const std::string& key, std::size_t count, Bytes& out,
                  bool required) {
        const std::string* v = f.Get(key);
        if (v == nullptr) {
            // An absent optional field leaves `out` holding whatever default the caller put there.
            return required ? Fail(key + "= is missing") : true;
        }
        auto bytes = count == 0 ? ParseHexBytes(*v) : ParseHexBytes(*v, count);
        if (!bytes) {
            return Fail(key + "=" + *v + " is not " +
                        (count == 0 ? std::string("hex bytes")
                                    : std::to_string(2 * count) + " hex digits"));
        }
        out = std::move(*bytes);
        return true;
    }

    // When the field is absent, `out` keeps its default; otherwise the decimal value must lie in
    // [low, high], so PAGES=300 fails against 16..256.
    bool CountField(const Fields& f, const std::string& key, std::size_t low, std::size_t high,
                    std::size_t& out) {
        const std::string* v = f.Get(key);
        if (v == nullptr) {
            return true;
        }
        auto n = ParseDecimal(*v);
        if (!n || *n < low || *n > high) {
            return Fail(key + "=" + *v + " is not a number from " + std::to_string(low) + " to " +
                        std::to_string(high));
        }
        out = *n;
        return true;
    }

    // DATA=<unit hex>:<hex bytes>, applied in the order given.
    bool DataFields(const Fields& f, std::size_t unitSize, Bytes& memory) {
        // Applied in order, so a later DATA word overwrites an earlier one wherever the two
        // overlap.
        for (const auto& [k, v] : f.pairs) {
            if (k != "DATA") {
                continue;
            }
            const auto colon = v.find(':');
            if (colon == std::string::npos) {
                return Fail("DATA=" + v + " needs <block>:<hex>");
            }
            const auto unit = ParseHexNumber(std::string_view(v).substr(0, colon), 0xFFFF);
            const auto bytes = ParseHexBytes(std::string_view(v).substr(colon + 1));
            if (!unit || !bytes || bytes->empty()) {
                return Fail("DATA=" + v + " needs <block>:<hex>");
            }
            // The unit number is hex, and a unit is a page or block: on a Type 2 Tag, DATA=4:E103
            // writes 0xE1 0x03 from byte 4*4 = 16. The whole write must fit in the memory laid out
            // beforehand.
            const std::size_t at = *unit * unitSize;
            if (at + bytes->size() > memory.size()) {
                return Fail("DATA=" + v + " runs past the end of the card's memory");
            }
            std::copy(bytes->begin(), bytes->end(),
                      memory.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return true;
    }

    bool TypeA(const Fields& f, Scenario& s) {
        TypeACard card;
        if (!HexField(f, "UID", 0, card.uid, true)) {
            return false;
        }
        if (card.uid.size() != 4 && card.uid.size() != 7 && card.uid.size() != 10) {
            return Fail("UID= of a type A card needs 8, 14 or 20 hex digits");
        }
        // Only the UID length has been checked so far. PAGES is read only for t2t, and KEYA and
        // KEYB only for classic1k; on the other tag each is accepted and ignored.
        const std::string* tag = f.Get("TAG");
        if (tag == nullptr || (*tag != "t2t" && *tag != "classic1k")) {
            return Fail("TAG= must be t2t or classic1k");
        }
        if (*tag == "t2t") {
            std::size_t pages = 45;
            if (!CountField(f, "PAGES", 16, 256, pages)) {
                return false;
            }
            card.kind = TypeAKind::Type2Tag;
            card.memory = Type2TagMemory(card.uid, pages);
            if (!DataFields(f, kT2tPageSize, card.memory)) {
                return false;
            }
        } else {
            Bytes keyA = kDefaultKey;
            Bytes keyB = kDefaultKey;
            if (!HexField(f, "KEYA", 6, keyA, false) || !HexField(f, "KEYB", 6, keyB, false)) {
                return false;
            }
            card.kind = TypeAKind::Classic1K;
            card.memory = Classic1KMemory(card.uid, keyA, keyB);
            if (!DataFields(f, kClassicBlockSize, card.memory)) {
                return false;
            }
        }
        s.typeA.push_back(std::move(card));
        return true;
    }

    bool TypeB(const Fields& f, Scenario& s) {
        // Defaults are a zeroed APP and PROTO 00 81 71, each replaced only when its field is
        // present.
        TypeBCard card{{}, {0, 0, 0, 0}, {0x00, 0x81, 0x71}};
        if (!HexField(f, "PUPI", 4, card.pupi, true) || !HexField(f, "APP", 4, card.app, false) ||
            !HexField(f, "PROTO", 3, card.proto, false)) {
            return false;
        }
        s.typeB.push_back(std::move(card));
        return true;
    }

    bool Vicinity(const Fields& f, Scenario& s) {
        VicinityTag tag;
        Bytes dsfid = {0};
        std::size_t blocks = 28;
        if (!HexField(f, "UID", 8, tag.uid, true) || !HexField(f, "DSFID", 1, dsfid, false) ||
            !CountField(f, "BLOCKS", 1, 256, blocks)) {
            return false;
        }
        // dsfid holds exactly one byte here: either the default or a value HexField accepted with
        // count 1.
        tag.dsfid = dsfid[0];
        // Zeroed before DATA is applied; the default 28 blocks give 112 bytes.
        tag.memory.assign(blocks * kVicinityBlockSize, 0);
        if (!DataFields(f, kVicinityBlockSize, tag.memory)) {
            return false;
        }
        s.vicinity.push_back(std::move(tag));
        return true;
    }

    // The first word is the card kind. Field names are checked before the kind, so a bad field is
    // reported even for an unknown kind, and a known field that the kind does not use passes.
    bool Line(std::string_view line, Scenario& s) {
        std::istringstream words{std::string(line)};
        std::string kind;
        words >> kind;
        Fields fields;
        static const char* const kKnown[] = {"UID",  "TAG", "PAGES", "DATA",   "KEYA", "KEYB",
                                             "PUPI", "APP", "PROTO", "BLOCKS", "DSFID"};
        for (std::string word; words >> word;) {
            const auto eq = word.find('=');
            if (eq == std::string::npos || eq == 0) {
                return Fail("'" + word + "' is not KEY=VALUE");
            }
            std::string key = word.substr(0, eq);
            if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown)) {
                return Fail("unknown field " + key);
            }
            fields.pairs.emplace_back(std::move(key), word.substr(eq + 1));
        }
        if (kind == "typea") {
            return TypeA(fields, s);
        }
        if (kind == "typeb") {
            return TypeB(fields, s);
        }
        if (kind == "iso15693") {
            return Vicinity(fields, s);
        }
        return Fail("unknown card kind '" + kind + "' (typea, typeb or iso15693)");
    }

private:
    std::string& error_;
};

}  // namespace

Scenario DefaultScenario() {
    std::string error;
    auto s = ParseScenario(kDefaultScenarioText, error);
    // A failure to parse the built-in text goes unreported and leaves the field empty.
    return s ? std::move(*s) : Scenario{};
}

std::optional<Scenario> ParseScenario(std::string_view text, std::string& error) {
    Scenario s;
    std::string why;
    LineParser parser(why);
    // Counts every line, comment and blank lines included, so the number in an error matches the
    // file.
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still parsed.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // '#' anywhere starts a comment; a line left with only spaces, tabs or a CR from CRLF text
        // is skipped.
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        if (!parser.Line(line, s)) {
            error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
    }
    return s;
}

std::optional<Scenario> LoadScenario(const std::string& path, std::string& error) {
    // Binary mode keeps CR bytes; the parser treats them as whitespace.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read scenario file " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    auto s = ParseScenario(text.str(), why);
    if (!s) {
        // The reason reads "<path>: line N: ...".
        error = path + ": " + why;
    }
    return s;
}

}  // namespace sim
