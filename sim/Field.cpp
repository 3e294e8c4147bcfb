/*
 * Simulates the RF field and the cards in it: ISO14443 type A cards (Type2Tag and Classic1K
 * kinds), type B cards and ISO15693 vicinity tags, all taken from a Scenario that the Field owns.
 * Each card gets a small state wrapper (Idle, Ready, Active, Halt, plus the cascade level and the
 * fromHalt flag for type A, and a quiet flag for vicinity tags), and selected_ holds the index of
 * the one active type A card. The high-level calls such as RequestA, SelectA, ActivateA, T2tRead
 * and ClassicRead drive that state directly. TransceiveA, TransceiveB and TransceiveV parse raw
 * frames and route them to those same calls, answering with an AirReply or with nullopt for
 * silence. Writes change the memory held in scenario_'s cards, so later reads see them.
 */
#include "Field.h"

#include <algorithm>

namespace sim {
namespace {

constexpr std::uint8_t kCascadeTag = 0x88;
constexpr std::uint8_t kAck = 0x0A;
constexpr std::uint8_t kNak = 0x00;

// XOR of all bytes, e.g. {0x01, 0x02, 0x03} gives 0x00 and {0x88, 0x04} gives 0x8C; a CLn followed
// by its BCC therefore XORs to zero.
std::uint8_t Bcc(const Bytes& b) {
    std::uint8_t x = 0;
    for (std::uint8_t v : b) {
        x = static_cast<std::uint8_t>(x ^ v);
    }
    return x;
}

// Copies bytes [at, at + count); the caller must keep at + count within mem.
Bytes Slice(const Bytes& mem, std::size_t at, std::size_t count) {
    return Bytes(mem.begin() + static_cast<std::ptrdiff_t>(at),
                 mem.begin() + static_cast<std::ptrdiff_t>(at + count));
}

// MIFARE Classic access condition bits C1 C2 C3 of block `index` (0..3) of a
// sector, from trailer bytes 6 to 8; nullopt when the bits contradict their copies.
std::optional<int> AccessCondition(const Bytes& mem, std::size_t trailer, int index) {
    // Byte 7 high nibble holds C1, byte 8 low nibble C2 and byte 8 high nibble C3, one bit per
    // block; byte 6 and byte 7's low nibble hold their inverted copies.
    const std::size_t at = trailer * kClassicBlockSize;
    const int b6 = mem[at + 6];
    const int b7 = mem[at + 7];
    const int b8 = mem[at + 8];
    const int c1 = b7 >> 4;
    const int c2 = b8 & 0x0F;
    const int c3 = b8 >> 4;
    // Any mismatch between a bit and its inverted copy makes the whole trailer invalid, so callers
    // treat nullopt as no access.
    if ((b6 & 0x0F) != (~c1 & 0x0F) || (b6 >> 4) != (~c2 & 0x0F) || (b7 & 0x0F) != (~c3 & 0x0F)) {
        return std::nullopt;
    }
    // Example: b6=0xFF, b7=0x07, b8=0x80 passes the check (c1=0, c2=0, c3=8); index 3 gives 0b001
    // and indexes 0 to 2 give 0b000.
    return (((c1 >> index) & 1) << 2) | (((c2 >> index) & 1) << 1) | ((c3 >> index) & 1);
}

// Trailer conditions under which key B can be read, and so cannot serve as a key.
bool KeyBReadable(int trailerCondition) {
    return trailerCondition == 0b000 || trailerCondition == 0b010 || trailerCondition == 0b001;
}

// Conditions 011 and 101 let only key B read, 111 lets nobody read, and every other condition lets
// either key read.
bool DataReadAllowed(int condition, bool keyB) {
    switch (condition) {
        case 0b011:
        case 0b101:
            return keyB;
        case 0b111:
            return false;
        default:
            return true;
    }
}

// Only 000 lets key A write; 100, 110 and 011 allow key B; all other conditions refuse both keys.
bool DataWriteAllowed(int condition, bool keyB) {
    switch (condition) {
        case 0b000:
            return true;
        case 0b100:
        case 0b110:
        case 0b011:
            return keyB;
        default:
            return false;
    }
}

// Decides the whole trailer write: key A may write under 000 and 001, key B under 100 and 011, and
// nobody under any other condition.
bool TrailerWriteAllowed(int condition, bool keyB) {
    switch (condition) {
        case 0b000:
        case 0b001:
            return !keyB;
        case 0b100:
        case 0b011:
            return keyB;
        default:
            return false;
    }
}

// ISO15693 frames carry the UID in the opposite byte order from the stored one, so UIDs are
// reversed going onto the wire and coming off it.
Bytes Reversed(Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
}

}  // namespace

// The wrappers point at the cards inside scenario_ (already moved in), not at the constructor
// argument, so memory edits stay with this Field.
Field::Field(Scenario scenario) : scenario_(std::move(scenario)) {
    for (auto& c : scenario_.typeA) {
        a_.push_back({&c});
    }
    for (auto& c : scenario_.typeB) {
        b_.push_back({&c});
    }
    for (auto& t : scenario_.vicinity) {
        v_.push_back({&t});
    }
}

void Field::SetRf(bool on) {
    // Only an off-to-on edge resets the cards; switching on while already on keeps every state and
    // the selection.
    if (on && !rfOn_) {
        PowerUp();
    }
    rfOn_ = on;
}

// Puts every card back into its power-on state: type A and B cards Idle at level 1, no tag quiet
// and no card selected.
void Field::PowerUp() {
    for (auto& c : a_) {
        c.state = CardState::Idle;
        c.level = 1;
        c.fromHalt = false;
    }
    for (auto& c : b_) {
        c.state = CardState::Idle;
    }
    for (auto& t : v_) {
        t.quiet = false;
    }
    selected_.reset();
}

// ---- type A ----

Bytes Field::Cln(const Bytes& uid, int level) {
    // With two levels, level 1 yields {0x88, uid[0], uid[1], uid[2]} and level 2 yields uid[3..6];
    // the last level always takes 4 UID bytes.
    const int levels = Levels(uid);
    const std::size_t from = static_cast<std::size_t>(level - 1) * 3;
    if (level < levels) {
        Bytes cln = {kCascadeTag};
        cln.insert(cln.end(), uid.begin() + static_cast<std::ptrdiff_t>(from),
                   uid.begin() + static_cast<std::ptrdiff_t>(from + 3));
        return cln;
    }
    return Slice(uid, from, 4);
}

std::uint16_t Field::Atqa(const CardA& c) {
    // Example: two levels give (1 << 6) | 0x04 = 0x0044 and three levels give 0x0084.
    const int sizeBits = Levels(c.card->uid) - 1;  // 00 single, 01 double, 10 triple
    return static_cast<std::uint16_t>((sizeBits << 6) | 0x04);
}

std::uint8_t Field::Sak(const CardA& c, int level) {
    // Below the last cascade level SAK only signals that the UID continues; at the last level a
    // Classic1K card reports 0x08 and any other kind 0x00.
    if (level < Levels(c.card->uid)) {
        return 0x04;  // cascade bit: UID not complete
    }
    return c.card->kind == TypeAKind::Classic1K ? 0x08 : 0x00;
}

void Field::FallBack(CardA& c) {
    // A card that lost the select goes back to where it was woken from, Halt or Idle, and restarts
    // at cascade level 1.
    c.state = c.fromHalt ? CardState::Halt : CardState::Idle;
    c.level = 1;
}

std::optional<std::uint16_t> Field::RequestA(bool wakeUp) {
    std::optional<std::uint16_t> atqa;
    for (auto& c : a_) {
        // WUPA also wakes halted cards; REQA wakes only Idle cards, and Ready cards answer either
        // way.
        const bool answers = c.state == CardState::Idle || c.state == CardState::Ready ||
                             (wakeUp && c.state == CardState::Halt);
        if (!answers) {
            continue;  // ACTIVE cards and, for REQA, halted ones stay silent
        }
        // fromHalt is recorded only when a card becomes Ready, so a repeated request does not
        // overwrite it.
        if (c.state != CardState::Ready) {
            c.fromHalt = c.state == CardState::Halt;
        }
        c.state = CardState::Ready;
        c.level = 1;
        // Every answering card's ATQA is ORed together, much as answers overlapping on the air
        // would combine; nullopt means no card answered.
        atqa = static_cast<std::uint16_t>(atqa.value_or(0) | Atqa(c));
    }
    return atqa;
}

std::optional<Field::Anticollision> Field::AnticollisionA(int level) {
    std::optional<Anticollision> answer;
    for (auto& c : a_) {
        // Only Ready cards still at this cascade level take part; cards that already finished or
        // advanced stay silent.
        if (c.state != CardState::Ready || c.level != level) {
            continue;
        }
        // The first matching card's CLn is the answer, and cards counts all that matched so a
        // collision can be reported.
        if (!answer) {
            answer = Anticollision{Cln(c.card->uid, level), 0};
        }
        ++answer->cards;
    }
    return answer;
}

std::optional<std::uint8_t> Field::SelectA(int level, const Bytes& cln) {
    std::optional<std::uint8_t> sak;
    for (std::size_t i = 0; i < a_.size(); ++i) {
        CardA& c = a_[i];
        if (c.state != CardState::Ready || c.level != level) {
            continue;
        }
        // Only the first Ready card at this level whose CLn matches is selected; every other Ready
        // card at this level, including a later one with the same CLn, falls back.
        if (sak || Cln(c.card->uid, level) != cln) {
            FallBack(c);  // a select for another card
            continue;
        }
        sak = Sak(c, level);
        // An incomplete UID moves the card to the next cascade level while it stays Ready; the
        // last level makes it Active and selected.
        if (level < Levels(c.card->uid)) {
            c.level = level + 1;
        } else {
            c.state = CardState::Active;
            selected_ = i;
        }
    }
    return sak;
}

void Field::HaltA() {
    // Halts only the Active card, returns Ready cards to Idle or Halt, and clears the selection
    // whatever the states were.
    for (auto& c : a_) {
        if (c.state == CardState::Active) {
            c.state = CardState::Halt;
            c.level = 1;
        } else if (c.state == CardState::Ready) {
            FallBack(c);
        }
    }
    selected_.reset();
}

const TypeACard* Field::ActivateA(std::optional<TypeAKind> kind, std::uint16_t& atqa,
                                  std::uint8_t& sak) {
    std::optional<std::size_t> target;
    // Picks the first card of the wanted kind (any kind when kind is nullopt) whatever its state,
    // so a halted or idle card is activated too.
    for (std::size_t i = 0; i < a_.size() && !target; ++i) {
        if (!kind || a_[i].card->kind == *kind) {
            target = i;
        }
    }
    if (!target) {
        return nullptr;
    }
    for (std::size_t i = 0; i < a_.size(); ++i) {
        if (i != *target && a_[i].state == CardState::Ready) {
            FallBack(a_[i]);
        }
    }
    CardA& c = a_[*target];
    c.state = CardState::Active;
    c.fromHalt = false;
    c.level = 1;
    selected_ = *target;
    atqa = Atqa(c);
    sak = Sak(c, Levels(c.card->uid));
    return c.card;
}

Field::CardA* Field::Selected() {
    if (!selected_ || a_[*selected_].state != CardState::Active) {
        return nullptr;
    }
    return &a_[*selected_];
}

std::size_t Field::T2tPages() {
    CardA* c = Selected();
    // Zero pages when no card is active.
    return c == nullptr ? 0 : c->card->memory.size() / kT2tPageSize;
}

Outcome Field::T2tRead(std::uint32_t page, Bytes& out) {
    CardA* c = Selected();
    if (c == nullptr) {
        return Outcome::NoCard;
    }
    // Any card that is not a Type2Tag refuses with a NAK.
    if (c->card->kind != TypeAKind::Type2Tag) {
        return Outcome::Nak;  // a MIFARE Classic block needs authentication first
    }
    const Bytes& mem = c->card->memory;
    const std::size_t pages = mem.size() / kT2tPageSize;
    if (page >= pages) {
        return Outcome::NotAvailable;
    }
    out.clear();
    // Example: with 16 pages, page 14 returns pages 14, 15, 0 and 1, always four pages.
    for (std::size_t i = 0; i < 4; ++i) {  // rolls over to page 0 past the end
        const std::size_t p = (page + i) % pages;
        const auto from = mem.begin() + static_cast<std::ptrdiff_t>(p * kT2tPageSize);
        out.insert(out.end(), from, from + kT2tPageSize);
    }
    return Outcome::Done;
}

Outcome Field::T2tWrite(std::uint32_t page, const Bytes& data) {
    CardA* c = Selected();
    if (c == nullptr) {
        return Outcome::NoCard;
    }
    if (c->card->kind != TypeAKind::Type2Tag) {
        return Outcome::Nak;
    }
    Bytes& mem = c->card->memory;
    if (page >= mem.size() / kT2tPageSize) {
        return Outcome::NotAvailable;
    }
    // Pages 0 and 1 are refused even though they are in range.
    if (page < 2) {
        return Outcome::WriteRefused;  // the UID pages
    }
    std::copy(data.begin(), data.end(),
              mem.begin() + static_cast<std::ptrdiff_t>(page * kT2tPageSize));
    return Outcome::Done;
}

Outcome Field::ClassicAccess(bool keyB, const Bytes& key, std::uint32_t block, bool write,
                             CardA*& card) {
    std::uint16_t atqa = 0;
    std::uint8_t sak = 0;
    // Every Classic access re-activates the first Classic1K card, which drops any other Ready type
    // A card back.
    if (ActivateA(TypeAKind::Classic1K, atqa, sak) == nullptr) {
        return Outcome::NoCard;
    }
    card = &a_[*selected_];
    if (block >= kClassicBlocks) {
        return Outcome::NotAvailable;
    }
    const Bytes& mem = card->card->memory;
    // Example: block 6 belongs to the sector whose trailer is block 7; key A starts at the
    // trailer's first byte and key B 10 bytes further on.
    const std::size_t trailer = block / 4 * 4 + 3;
    const std::size_t keyAt = trailer * kClassicBlockSize + (keyB ? 10 : 0);
    if (!std::equal(key.begin(), key.end(), mem.begin() + static_cast<std::ptrdiff_t>(keyAt))) {
        FallBack(*card);  // a failed authentication leaves the card IDLE
        selected_.reset();
        return Outcome::AuthFailed;
    }
    // Both the trailer's own condition and the target block's condition must decode; key B is
    // refused as a key while the trailer condition lets it be read.
    const auto trailerCondition = AccessCondition(mem, trailer, 3);
    const auto condition = AccessCondition(mem, trailer, static_cast<int>(block % 4));
    if (!trailerCondition || !condition || (keyB && KeyBReadable(*trailerCondition))) {
        return Outcome::AccessDenied;
    }
    // Reading the trailer is always allowed once the key matched; writing it follows
    // TrailerWriteAllowed.
    if (block == trailer) {
        return !write || TrailerWriteAllowed(*condition, keyB) ? Outcome::Done
                                                               : Outcome::AccessDenied;
    }
    if (write && block == 0) {
        return Outcome::WriteRefused;  // the manufacturer block
    }
    const bool allowed =
        write ? DataWriteAllowed(*condition, keyB) : DataReadAllowed(*condition, keyB);
    return allowed ? Outcome::Done : Outcome::AccessDenied;
}

Outcome Field::ClassicRead(bool keyB, const Bytes& key, std::uint32_t block, Bytes& out) {
    CardA* card = nullptr;
    const Outcome o = ClassicAccess(keyB, key, block, false, card);
    if (o != Outcome::Done) {
        return o;
    }
    const Bytes& mem = card->card->memory;
    out = Slice(mem, block * kClassicBlockSize, kClassicBlockSize);
    // A trailer read zeroes key A; key B bytes are zeroed too when key B authenticated or when its
    // condition hides it, and an invalid condition counts as 0b111, so it is hidden.
    if (block % 4 == 3) {
        // Key A never reads back; key B only while the access conditions let key A read it.
        std::fill(out.begin(), out.begin() + 6, 0);
        const auto trailerCondition = AccessCondition(mem, block, 3);
        if (keyB || !KeyBReadable(trailerCondition.value_or(0b111))) {
            std::fill(out.begin() + 10, out.end(), 0);
        }
    }
    return Outcome::Done;
}

Outcome Field::ClassicWrite(bool keyB, const Bytes& key, std::uint32_t block, const Bytes& data) {
    CardA* card = nullptr;
    const Outcome o = ClassicAccess(keyB, key, block, true, card);
    if (o != Outcome::Done) {
        return o;
    }
    std::copy(data.begin(), data.end(),
              card->card->memory.begin() + static_cast<std::ptrdiff_t>(block * kClassicBlockSize));
    return Outcome::Done;
}

// ---- type B ----

std::vector<Bytes> Field::RequestB(bool wakeUp) {
    // Every Idle or Ready card answers (halted ones only on wake-up) and becomes Ready, giving one
    // ATQB per card in card order.
    std::vector<Bytes> atqbs;
    for (auto& c : b_) {
        const bool answers = c.state == CardState::Idle || c.state == CardState::Ready ||
                             (wakeUp && c.state == CardState::Halt);
        if (!answers) {
            continue;
        }
        c.state = CardState::Ready;
        // ATQB layout: 0x50, then the PUPI, application bytes and protocol bytes as stored.
        Bytes atqb = {0x50};
        atqb.insert(atqb.end(), c.card->pupi.begin(), c.card->pupi.end());
        atqb.insert(atqb.end(), c.card->app.begin(), c.card->app.end());
        atqb.insert(atqb.end(), c.card->proto.begin(), c.card->proto.end());
        atqbs.push_back(std::move(atqb));
    }
    return atqbs;
}

bool Field::AttribB(const Bytes& pupi) {
    for (auto& c : b_) {
        // Only the first Ready card with this PUPI becomes Active; false when none matches.
        if (c.state == CardState::Ready && c.card->pupi == pupi) {
            c.state = CardState::Active;
            return true;
        }
    }
    return false;
}

bool Field::HaltB(const Bytes& pupi) {
    for (auto& c : b_) {
        // Ready or Active cards with the PUPI halt; Idle or already halted cards are ignored.
        if ((c.state == CardState::Ready || c.state == CardState::Active) && c.card->pupi == pupi) {
            c.state = CardState::Halt;
            return true;
        }
    }
    return false;
}

// ---- ISO15693 ----

std::vector<const VicinityTag*> Field::Inventory() const {
    std::vector<const VicinityTag*> tags;
    for (const auto& t : v_) {
        // Quiet tags are left out; only PowerUp clears quiet.
        if (!t.quiet) {
            tags.push_back(t.tag);
        }
    }
    return tags;
}

Field::TagV* Field::FindV(const Bytes& uid) {
    for (auto& t : v_) {
        // Returns the first tag whose UID matches, whether quiet or not.
        if (t.tag->uid == uid) {
            return &t;
        }
    }
    return nullptr;
}

void Field::StayQuiet(const Bytes& uid) {
    if (TagV* t = FindV(uid)) {
        t->quiet = true;
    }
}

Outcome Field::ReadV(const Bytes& uid, std::uint32_t block, Bytes& out) {
    TagV* t = FindV(uid);
    if (t == nullptr) {
        return Outcome::NoCard;
    }
    // A block index past the last whole block is not available.
    if (block >= t->tag->memory.size() / kVicinityBlockSize) {
        return Outcome::NotAvailable;
    }
    out = Slice(t->tag->memory, block * kVicinityBlockSize, kVicinityBlockSize);
    return Outcome::Done;
}

Outcome Field::WriteV(const Bytes& uid, std::uint32_t block, const Bytes& data) {
    TagV* t = FindV(uid);
    if (t == nullptr) {
        return Outcome::NoCard;
    }
    if (block >= t->tag->memory.size() / kVicinityBlockSize) {
        return Outcome::NotAvailable;
    }
    std::copy(data.begin(), data.end(),
              t->tag->memory.begin() + static_cast<std::ptrdiff_t>(block * kVicinityBlockSize));
    return Outcome::Done;
}

// ---- raw frames ----

std::optional<AirReply> Field::TransceiveA(const Bytes& frame, bool crcOk) {
    // An empty frame gets no answer.
    if (frame.empty()) {
        return std::nullopt;
    }
    const std::uint8_t cmd = frame[0];
    // Only a single-byte frame is a request; 0x52 wakes halted cards and 0x26 does not.
    if (frame.size() == 1 && (cmd == 0x26 || cmd == 0x52)) {
        const auto atqa = RequestA(cmd == 0x52);
        if (!atqa) {
            return std::nullopt;
        }
        // ATQA goes out low byte first, e.g. 0x0044 becomes {0x44, 0x00}.
        return AirReply{
            {static_cast<std::uint8_t>(*atqa & 0xFF), static_cast<std::uint8_t>(*atqa >> 8)}};
    }
    if ((cmd == 0x93 || cmd == 0x95 || cmd == 0x97) && frame.size() >= 2) {
        // Example: 0x95 gives (0x95 - 0x93) / 2 + 1 = 2.
        const int level = (cmd - 0x93) / 2 + 1;
        if (frame[1] == 0x20) {
            const auto answer = AnticollisionA(level);
            if (!answer) {
                return std::nullopt;
            }
            Bytes reply = answer->cln;
            reply.push_back(Bcc(answer->cln));
            // The reply is CLn plus its BCC; the last flag is set when more than one card
            // answered.
            return AirReply{reply, false, false, answer->cards > 1};
        }
        // A select must be cmd, 0x70, four CLn bytes and a BCC with a good CRC; a BCC that does
        // not match the CLn gets silence.
        if (frame[1] == 0x70 && frame.size() == 7 && crcOk) {
            const Bytes cln = Slice(frame, 2, 4);
            if (Bcc(cln) != frame[6]) {
                return std::nullopt;
            }
            const auto sak = SelectA(level, cln);
            if (!sak) {
                return std::nullopt;
            }
            return AirReply{{*sak}, true};
        }
        return std::nullopt;
    }
    // Request, anticollision and select frames were handled above without a CRC check.
    if (!crcOk) {
        return std::nullopt;  // every other type A frame carries a CRC
    }
    if (cmd == 0x50 && frame.size() == 2 && frame[1] == 0x00) {
        HaltA();
        return std::nullopt;  // HLTA is never answered
    }
    // Everything after this needs an active card; otherwise the field stays silent.
    CardA* c = Selected();
    if (c == nullptr) {
        return std::nullopt;
    }
    const bool t2t = c->card->kind == TypeAKind::Type2Tag;
    if (cmd == 0x30 && frame.size() == 2 && t2t) {
        Bytes data;
        // A failed read falls through to the NAK at the end.
        if (T2tRead(frame[1], data) == Outcome::Done) {
            return AirReply{data, true};
        }
    } else if (cmd == 0xA2 && frame.size() == 6 && t2t) {
        const Outcome o = T2tWrite(frame[1], Slice(frame, 2, 4));
        // A write answers ACK on success and NAK for any refusal, including the UID pages.
        return AirReply{{o == Outcome::Done ? kAck : kNak}, false, true};
    } else if ((cmd == 0x60 || cmd == 0x61) && frame.size() == 2 && !t2t) {
        return AirReply{{0x01, 0x20, 0x01, 0x45}};  // the card's nonce; the rest is encrypted
    }
    // Unknown commands, wrong lengths and commands for the other card kind all get a NAK.
    return AirReply{{kNak}, false, true};
}

std::optional<AirReply> Field::TransceiveB(const Bytes& frame, bool crcOk) {
    if (!crcOk || frame.empty()) {
        return std::nullopt;
    }
    const std::uint8_t cmd = frame[0];
    if (cmd == 0x05 && frame.size() == 3) {
        // Bit 0x08 of the third byte asks for a wake-up; only the first ATQB is returned, with the
        // last flag set when several cards answered.
        const auto atqbs = RequestB((frame[2] & 0x08) != 0);
        if (atqbs.empty()) {
            return std::nullopt;
        }
        return AirReply{atqbs.front(), true, false, atqbs.size() > 1};
    }
    if (cmd == 0x1D && frame.size() >= 9) {
        // The PUPI is taken from bytes 1 to 4 of the frame.
        if (!AttribB(Slice(frame, 1, 4))) {
            return std::nullopt;
        }
        return AirReply{{0x00}, true};  // MBLI 0, CID 0
    }
    if (cmd == 0x50 && frame.size() == 5) {
        if (!HaltB(Slice(frame, 1, 4))) {
            return std::nullopt;
        }
        return AirReply{{0x00}, true};
    }
    // The mask matches 0x02, 0x03, 0x0A, 0x12 and similar; an active card echoes the first byte
    // with status 0x6D 0x00, and silence follows when no card is active.
    if ((cmd & 0xE6) == 0x02) {  // an I-block for the ISO14443-4 layer
        for (const auto& c : b_) {
            if (c.state == CardState::Active) {
                return AirReply{{cmd, 0x6D, 0x00}, true};  // instruction not supported
            }
        }
    }
    return std::nullopt;
}

std::optional<AirReply> Field::TransceiveV(const Bytes& frame, bool crcOk) {
    if (!crcOk || frame.size() < 2) {
        return std::nullopt;
    }
    const std::uint8_t flags = frame[0];
    const std::uint8_t cmd = frame[1];
    // An inventory answers for the first non-quiet tag: 0x00, its DSFID and its UID in wire order,
    // with the last flag set when several tags respond.
    if (cmd == 0x01 && (flags & 0x04) != 0) {
        const auto tags = Inventory();
        if (tags.empty()) {
            return std::nullopt;
        }
        Bytes reply = {0x00, tags.front()->dsfid};
        const Bytes uid = Reversed(tags.front()->uid);
        reply.insert(reply.end(), uid.begin(), uid.end());
        return AirReply{reply, true, false, tags.size() > 1};
    }
    std::size_t at = 2;
    TagV* target = nullptr;
    // In an addressed frame the 8 UID bytes follow the command, so the parameters start at byte
    // 10; an unknown UID gets silence.
    if ((flags & 0x20) != 0) {  // addressed: quiet tags answer too
        if (frame.size() < at + 8) {
            return std::nullopt;
        }
        target = FindV(Reversed(Slice(frame, at, 8)));
        at += 8;
    } else {
        // Unaddressed commands go to the single non-quiet tag; with more than one the reply is
        // empty and flagged as a collision.
        int ready = 0;
        for (auto& t : v_) {
            if (!t.quiet) {
                target = target == nullptr ? &t : target;
                ++ready;
            }
        }
        if (ready > 1) {
            return AirReply{{}, false, false, true};
        }
    }
    if (target == nullptr) {
        return std::nullopt;
    }
    const Bytes error = {0x01, 0x10};  // block not available
    const Bytes uid = Reversed(target->tag->uid);
    switch (cmd) {
        case 0x02:
            // Only an addressed stay-quiet silences a tag.
            if ((flags & 0x20) != 0) {
                target->quiet = true;
            }
            return std::nullopt;  // stay quiet is never answered
        case 0x20: {
            Bytes data;
            // The block number is the first parameter byte; a missing byte or an unavailable block
            // both give the error reply, and a successful read gets a 0x00 flag byte in front.
            if (frame.size() < at + 1 ||
                ReadV(target->tag->uid, frame[at], data) != Outcome::Done) {
                return AirReply{error, true};
            }
            data.insert(data.begin(), 0x00);
            return AirReply{data, true};
        }
        case 0x21:
            // A write needs the block number and a full block of data after it.
            if (frame.size() < at + 1 + kVicinityBlockSize ||
                WriteV(target->tag->uid, frame[at], Slice(frame, at + 1, kVicinityBlockSize)) !=
                    Outcome::Done) {
                return AirReply{error, true};
            }
            return AirReply{{0x00}, true};
        case 0x2B: {
            // The system info reply is flags 0x00, info byte 0x0F, the UID, the DSFID, 0x00, then
            // last block index, block size minus one and 0x01; e.g. 8 blocks give 7.
            Bytes info = {0x00, 0x0F};
            info.insert(info.end(), uid.begin(), uid.end());
            const auto blocks = target->tag->memory.size() / kVicinityBlockSize;
            info.insert(info.end(),
                        {target->tag->dsfid, 0x00, static_cast<std::uint8_t>(blocks - 1),
                         static_cast<std::uint8_t>(kVicinityBlockSize - 1), 0x01});
            return AirReply{info, true};
        }
        default:
            // Any other command number gets an error answer rather than silence.
            return AirReply{{0x01, 0x01}, true};  // command not supported
    }
}

}  // namespace sim
