// Hexadecimal text and the CRCs of the card protocols, shared by the board and
// its scenario files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// "0a1B" -> {0x0A, 0x1B}; nullopt for an odd count or a character that is no hex digit.
std::optional<Bytes> ParseHexBytes(std::string_view text);
// Exactly `count` bytes written as 2 * count hex digits.
std::optional<Bytes> ParseHexBytes(std::string_view text, std::size_t count);
// 1 to 8 hex digits no greater than `max`.
std::optional<std::uint32_t> ParseHexNumber(std::string_view text, std::uint32_t max);
// 1 to 9 decimal digits.
std::optional<std::uint32_t> ParseDecimal(std::string_view text);

std::string ToHex(std::span<const std::uint8_t> bytes);  // upper case, no separators
std::string ToHex(std::uint32_t value, int digits);      // zero-padded, upper case

// CRC_A of ISO/IEC 14443-3 (initial value 0x6363).
std::uint16_t CrcA(std::span<const std::uint8_t> bytes);
// CRC_B of ISO/IEC 14443-3, the same as the CRC of ISO/IEC 15693 (0xFFFF, inverted).
std::uint16_t CrcB(std::span<const std::uint8_t> bytes);
// Appends the CRC low byte first, as it goes over the air.
void AppendCrc(Bytes& frame, std::uint16_t crc);
// True when the last two bytes are the CRC of the bytes before them.
bool EndsInCrc(std::span<const std::uint8_t> frame,
               std::uint16_t (*crc)(std::span<const std::uint8_t>));

}  // namespace sim
