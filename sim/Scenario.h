// The virtual field: the cards the simulated board finds in front of its
// antenna, built in or read from a scenario file.
//
// Scenario file format, one card per line ('#' starts a comment, blank lines
// are ignored, words are separated by spaces, hex is case-insensitive):
//
//   typea UID=<8, 14 or 20 hex digits> TAG=t2t [PAGES=<16..256>] [DATA=<page>:<hex>]...
//   typea UID=<8, 14 or 20 hex digits> TAG=classic1k [KEYA=<12 hex>] [KEYB=<12 hex>]
//         [DATA=<block>:<hex>]...
//   typeb PUPI=<8 hex> [APP=<8 hex>] [PROTO=<6 hex>]
//   iso15693 UID=<16 hex> [BLOCKS=<1..256>] [DSFID=<2 hex>] [DATA=<block>:<hex>]...
//
// PAGES and BLOCKS are decimal; <page> and <block> are hex. DATA writes its
// bytes into the card's memory from that page or block on, after the memory has
// been laid out as on a fresh card (a Type 2 Tag: UID pages, capability
// container and a short NDEF text record; a MIFARE Classic 1K: manufacturer
// block, empty data blocks and sector trailers holding KEYA, access bits
// 7F0788 69 (data blocks read and written with either key, the trailer written
// with key B) and KEYB; ISO15693: zeroed 4-byte blocks). Both keys default to
// 3C5A96E10B2D, PAGES to 45, BLOCKS to 28, DSFID to 00, APP to 00000000 and
// PROTO to 008171.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Hex.h"

namespace sim {

enum class TypeAKind { Type2Tag, Classic1K };

struct TypeACard {
    Bytes uid;  // 4, 7 or 10 bytes
    TypeAKind kind = TypeAKind::Type2Tag;
    Bytes memory;  // Type 2 Tag: 4-byte pages; MIFARE Classic 1K: 64 blocks of 16 bytes
};

struct TypeBCard {
    Bytes pupi;   // 4 bytes
    Bytes app;    // application data, 4 bytes
    Bytes proto;  // protocol info, 3 bytes
};

struct VicinityTag {
    Bytes uid;  // 8 bytes, most significant first as printed (E0 ...)
    std::uint8_t dsfid = 0;
    Bytes memory;  // 4-byte blocks
};

struct Scenario {
    std::vector<TypeACard> typeA;
    std::vector<TypeBCard> typeB;
    std::vector<VicinityTag> vicinity;
};

inline constexpr std::size_t kT2tPageSize = 4;
inline constexpr std::size_t kClassicBlockSize = 16;
inline constexpr std::size_t kClassicBlocks = 64;
inline constexpr std::size_t kVicinityBlockSize = 4;

// The built-in field: a Type 2 Tag with a 7-byte UID, a MIFARE Classic 1K with
// the default keys, one type B card and two ISO15693 tags.
extern const char* const kDefaultScenarioText;
Scenario DefaultScenario();

// Parses scenario text; on failure nullopt with the reason in `error` ("line 3: ...").
std::optional<Scenario> ParseScenario(std::string_view text, std::string& error);
std::optional<Scenario> LoadScenario(const std::string& path, std::string& error);

}  // namespace sim
