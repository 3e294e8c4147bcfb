// Hex text, the card CRCs and the scenario file format.
#include <cstdio>
#include <fstream>

#include "Hex.h"
#include "Scenario.h"
#include <gtest/gtest.h>

namespace sim {
namespace {

// Pins down the text helpers and the scenario format the simulator builds on: strict hex and
// decimal parsing, hex formatting, the two card CRCs and how a frame carries its CRC, then the
// built-in field of cards and the line-based scenario parser with its exact error messages.
// ParseScenario takes the whole text and an error string, returning an empty result and filling
// the string on failure, and LoadScenario does the same for a file path. Parsed values land in
// card memory images, so several checks read bytes at computed offsets.
TEST(Hex, ParsesBytesAndNumbersStrictly) {
    EXPECT_EQ(ParseHexBytes("0a1B"), (Bytes{0x0A, 0x1B}));
    EXPECT_EQ(ParseHexBytes(""), Bytes{});
    // Each must fail: an odd digit count, a non-hex digit, a 0x prefix and surrounding whitespace
    // are refused, not skipped.
    for (const char* bad : {"0", "0g", "0x0A", " 0A", "0A "}) {
        EXPECT_FALSE(ParseHexBytes(bad)) << bad;
    }
    // The second argument demands an exact byte count: two bytes fail against 1 and pass against
    // 2.
    EXPECT_FALSE(ParseHexBytes("0A0B", 1));
    EXPECT_EQ(ParseHexBytes("0A0B", 2), (Bytes{0x0A, 0x0B}));
    // Here the second argument is the largest allowed value, so 0x40 against a limit of 0x3F
    // fails.
    EXPECT_EQ(ParseHexNumber("3f", 0x3F), 0x3Fu);
    EXPECT_FALSE(ParseHexNumber("40", 0x3F));
    EXPECT_EQ(ParseHexNumber("000000FF", 0xFF), 0xFFu) << "leading zeros";
    EXPECT_FALSE(ParseHexNumber("123456789", 0xFFFFFFFF)) << "too many digits to hold";
    EXPECT_FALSE(ParseHexNumber("", 0xFF));
    EXPECT_EQ(ParseDecimal("1000"), 1000u);
    EXPECT_FALSE(ParseDecimal("1e3"));
    EXPECT_FALSE(ParseDecimal("-1"));
    EXPECT_EQ(ToHex(Bytes{0x00, 0xAB}), "00AB");
    // The second argument of ToHex is the digit count, zero-padded: 0x44 in four digits is 0044.
    EXPECT_EQ(ToHex(0x4, 1), "4");
    EXPECT_EQ(ToHex(0x44, 4), "0044");
}

// Check values published with the standards.
TEST(Hex, CardCrcs) {
    const Bytes read0 = {0x30, 0x00};
    EXPECT_EQ(CrcA(read0), 0xA802);  // READ page 0 goes out as 30 00 02 A8
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(CrcB(digits), 0x906E);
    Bytes inventory = {0x26, 0x01, 0x00};
    // AppendCrc writes the CRC low byte first, the order of the READ frame above, where 0xA802
    // travels as 02 A8.
    AppendCrc(inventory, CrcB(inventory));
    EXPECT_EQ(inventory, (Bytes{0x26, 0x01, 0x00, 0xF6, 0x0A}));
    EXPECT_TRUE(EndsInCrc(inventory, &CrcB));
    inventory.back() ^= 1;
    EXPECT_FALSE(EndsInCrc(inventory, &CrcB));
    EXPECT_FALSE(EndsInCrc(Bytes{0x02, 0xA8}, &CrcA)) << "a CRC alone is no frame";
}

TEST(Scenario, DefaultFieldHoldsTheDocumentedCards) {
    const Scenario s = DefaultScenario();
    ASSERT_EQ(s.typeA.size(), 2u);
    EXPECT_EQ(s.typeA[0].kind, TypeAKind::Type2Tag);
    EXPECT_EQ(s.typeA[0].uid.size(), 7u);
    EXPECT_EQ(s.typeA[0].memory.size(), 45u * kT2tPageSize);
    EXPECT_EQ(s.typeA[1].kind, TypeAKind::Classic1K);
    const Bytes key = {0x3C, 0x5A, 0x96, 0xE1, 0x0B, 0x2D};
    // Sector trailers are every fourth block, 3, 7, 11 and on below kClassicBlocks, 16 bytes each;
    // key A fills the first six bytes of a trailer and key B starts at byte 10.
    for (std::size_t trailer = 3; trailer < kClassicBlocks; trailer += 4) {
        const auto at = s.typeA[1].memory.begin() + static_cast<std::ptrdiff_t>(trailer * 16);
        EXPECT_TRUE(std::equal(key.begin(), key.end(), at)) << "key A, block " << trailer;
        EXPECT_TRUE(std::equal(key.begin(), key.end(), at + 10)) << "key B, block " << trailer;
    }
    ASSERT_EQ(s.typeB.size(), 1u);
    EXPECT_EQ(s.typeB[0].pupi, (Bytes{0x1A, 0x2B, 0x3C, 0x4D}));
    ASSERT_EQ(s.vicinity.size(), 2u);
    EXPECT_NE(s.vicinity[0].uid, s.vicinity[1].uid);
}

TEST(Scenario, FieldsCommentsAndData) {
    std::string error;
    // The text mixes a comment line, a blank line, a CRLF ending, a trailing comment, leading and
    // doubled spaces and lower-case hex, all of which the parser must accept.
    const auto s = ParseScenario(
        "# a comment line\n"
        "\n"
        "typea UID=0102030405060708090a TAG=t2t PAGES=16 DATA=f:11223344  # trailing comment\r\n"
        "typea UID=A1B2C3D4 TAG=classic1k KEYA=FFFFFFFFFFFF "
        "DATA=1:00112233445566778899AABBCCDDEEFF\n"
        "  typeb   PUPI=01020304 PROTO=000000\n"
        "iso15693 UID=E0040150AABBCCDD BLOCKS=2 DSFID=7F DATA=1:01020304\n",
        error);
    ASSERT_TRUE(s) << error;
    ASSERT_EQ(s->typeA.size(), 2u);
    EXPECT_EQ(s->typeA[0].uid.size(), 10u);
    EXPECT_EQ(s->typeA[0].memory.size(), 16u * kT2tPageSize);
    // DATA=f names page 15 in hex, the last of PAGES=16, so its four bytes end the memory image.
    EXPECT_EQ(Bytes(s->typeA[0].memory.end() - 4, s->typeA[0].memory.end()),
              (Bytes{0x11, 0x22, 0x33, 0x44}));
    // DATA=1 fills block 1, bytes 16 to 31, with 00 through FF.
    EXPECT_EQ(s->typeA[1].memory[16], 0x00);
    EXPECT_EQ(s->typeA[1].memory[31], 0xFF);
    EXPECT_EQ(s->typeA[1].memory[3 * 16], 0xFF) << "KEYA in the first trailer";
    EXPECT_EQ(s->typeA[1].memory[3 * 16 + 10], 0x3C) << "KEYB kept its default";
    EXPECT_EQ(s->typeB[0].proto, (Bytes{0, 0, 0}));
    EXPECT_EQ(s->typeB[0].app, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(s->vicinity[0].dsfid, 0x7F);
    // With BLOCKS=2 the image is two four-byte blocks; DATA=1 fills the second and block 0 stays
    // zeroed.
    EXPECT_EQ(s->vicinity[0].memory, (Bytes{0, 0, 0, 0, 1, 2, 3, 4}));
}

TEST(Scenario, MistakesNameTheirLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"typec UID=01020304", "line 1: unknown card kind 'typec' (typea, typeb or iso15693)"},
        {"\ntypea UID=010203 TAG=t2t",
         "line 2: UID= of a type A card needs 8, 14 or 20 hex digits"},
        {"typea UID=01020304", "line 1: TAG= must be t2t or classic1k"},
        {"typea TAG=t2t", "line 1: UID= is missing"},
        {"typea UID=0102030G TAG=t2t", "line 1: UID=0102030G is not hex bytes"},
        {"typea UID=01020304 TAG=t2t PAGES=8", "line 1: PAGES=8 is not a number from 16 to 256"},
        {"typea UID=01020304 TAG=t2t DATA=2D:00",
         "line 1: DATA=2D:00 runs past the end of the card's memory"},
        {"typea UID=01020304 TAG=t2t DATA=2C", "line 1: DATA=2C needs <block>:<hex>"},
        {"typea UID=01020304 TAG=classic1k KEYA=0102", "line 1: KEYA=0102 is not 12 hex digits"},
        {"typeb PUPI=01020304 SPEED=fast", "line 1: unknown field SPEED"},
        {"typeb 01020304", "line 1: '01020304' is not KEY=VALUE"},
        {"iso15693 UID=E004015012345678 BLOCKS=0",
         "line 1: BLOCKS=0 is not a number from 1 to 256"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseScenario(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(Scenario, LoadsFromAFile) {
    const std::string path = testing::TempDir() + "sim-scenario.txt";
    { std::ofstream(path) << "typeb PUPI=CAFEF00D\n"; }
    // The ofstream was closed at the end of its own block, so the text is flushed before
    // LoadScenario reads it.
    std::string error;
    const auto s = LoadScenario(path, error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->typeB.at(0).pupi, (Bytes{0xCA, 0xFE, 0xF0, 0x0D}));
    EXPECT_TRUE(s->typeA.empty()) << "a file replaces the built-in field";
    std::remove(path.c_str());
    EXPECT_FALSE(LoadScenario(path, error));
    EXPECT_EQ(error, "cannot read scenario file " + path);
}

}  // namespace
}  // namespace sim
