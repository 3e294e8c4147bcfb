// The cards in front of the simulated board's antenna and their protocol
// states: ISO14443-3 type A (IDLE, READY at a cascade level, ACTIVE, HALT,
// with the READY* and ACTIVE* variants of a card woken from HALT), Type 2 Tag
// memory, MIFARE Classic 1K authentication and access conditions, ISO14443-3
// type B (Idle, Ready, Active, Halt) and ISO15693 (ready or quiet).
//
// Several type A cards answer a REQA or WUPA together; an anticollision then
// resolves to the first of them in scenario order, and selecting it sends the
// others that are READY at that level back to IDLE (or HALT), as the standard
// has it, so halting the selected card and requesting again reaches the next.
// A REQA or WUPA restarts a READY card at cascade level 1; an ACTIVE card
// ignores both. The board's one-step commands ("a -getuid", the MIFARE Classic
// read and write) wake and select their card themselves: the first type A card,
// or the first MIFARE Classic, whatever state it was in.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Scenario.h"

namespace sim {

enum class CardState { Idle, Ready, Active, Halt };

enum class Outcome {
    Done,
    NoCard,        // no card answered
    Nak,           // the card refused the command
    AuthFailed,    // wrong key
    AccessDenied,  // the access conditions forbid it
    WriteRefused,  // read-only memory (UID pages, manufacturer block)
    NotAvailable,  // address beyond the card's memory
};

// A card's answer to a raw frame, without its CRC.
struct AirReply {
    Bytes bytes;
    bool withCrc = false;    // the card appends a CRC on the air
    bool fourBits = false;   // ACK/NAK: bytes[0] holds the 4 bits
    bool collision = false;  // several cards answered at once
};

class Field {
public:
    explicit Field(Scenario scenario);

    bool RfOn() const { return rfOn_; }
    // Switching the field on powers every card up fresh; off silences them all.
    void SetRf(bool on);

    // ISO14443-3 type A. Every call assumes the field is on.
    std::optional<std::uint16_t> RequestA(bool wakeUp);  // the answering cards' ATQAs, OR-ed
    struct Anticollision {
        Bytes cln;      // UID CLn, 4 bytes, cascade tag included
        int cards = 0;  // how many cards answered (more than one: a collision was resolved)
    };
    std::optional<Anticollision> AnticollisionA(int level);
    std::optional<std::uint8_t> SelectA(int level, const Bytes& cln);  // SAK
    void HaltA();
    // WUPA and the whole cascade for the first card of `kind` (any kind when
    // nullopt), as the board's one-step commands do; the card ends ACTIVE.
    const TypeACard* ActivateA(std::optional<TypeAKind> kind, std::uint16_t& atqa,
                               std::uint8_t& sak);
    CardState StateA(std::size_t index) const { return a_.at(index).state; }

    Outcome T2tRead(std::uint32_t page, Bytes& out);  // 4 pages from the ACTIVE card
    std::size_t T2tPages();                           // of the ACTIVE card, 0 when none is
    Outcome T2tWrite(std::uint32_t page, const Bytes& data);
    // MIFARE Classic: activation, authentication against the block's sector trailer, access.
    Outcome ClassicRead(bool keyB, const Bytes& key, std::uint32_t block, Bytes& out);
    Outcome ClassicWrite(bool keyB, const Bytes& key, std::uint32_t block, const Bytes& data);

    // ISO14443-3 type B.
    std::vector<Bytes> RequestB(
        bool wakeUp);  // the ATQBs (0x50, PUPI, application data, protocol info)
    bool AttribB(const Bytes& pupi);
    bool HaltB(const Bytes& pupi);
    CardState StateB(std::size_t index) const { return b_.at(index).state; }

    // ISO15693; UIDs most significant byte first.
    std::vector<const VicinityTag*> Inventory() const;  // the tags not quiet
    void StayQuiet(const Bytes& uid);
    Outcome ReadV(const Bytes& uid, std::uint32_t block, Bytes& out);
    Outcome WriteV(const Bytes& uid, std::uint32_t block, const Bytes& data);

    // Raw frames as they go over the air, without CRC; `crcOk` tells whether
    // the frame came with a valid CRC. nullopt: no card answered.
    std::optional<AirReply> TransceiveA(const Bytes& frame, bool crcOk);
    std::optional<AirReply> TransceiveB(const Bytes& frame, bool crcOk);
    std::optional<AirReply> TransceiveV(const Bytes& frame, bool crcOk);

    const Scenario& scenario() const { return scenario_; }

private:
    struct CardA {
        TypeACard* card;
        CardState state = CardState::Idle;
        int level = 1;          // cascade level while READY
        bool fromHalt = false;  // READY* / ACTIVE*: falls back to HALT, not IDLE
    };
    struct CardB {
        TypeBCard* card;
        CardState state = CardState::Idle;
    };
    struct TagV {
        VicinityTag* tag;
        bool quiet = false;
    };

    void PowerUp();
    static Bytes Cln(const Bytes& uid, int level);
    static int Levels(const Bytes& uid) { return uid.size() == 4 ? 1 : uid.size() == 7 ? 2 : 3; }
    static std::uint16_t Atqa(const CardA& c);
    static std::uint8_t Sak(const CardA& c, int level);
    void FallBack(CardA& c);
    CardA* Selected();
    TagV* FindV(const Bytes& uid);
    Outcome ClassicAccess(bool keyB, const Bytes& key, std::uint32_t block, bool write,
                          CardA*& card);

    Scenario scenario_;
    std::vector<CardA> a_;
    std::vector<CardB> b_;
    std::vector<TagV> v_;
    bool rfOn_ = true;
    std::optional<std::size_t> selected_;  // the type A card selected last
};

}  // namespace sim
