/*
 * Converts between hex text and bytes or numbers, parses decimal numbers, and computes the card
 * protocols' CRCs. CrcA and CrcB share one bitwise CRC-16 loop and differ only in the initial
 * value and a final inversion. AppendCrc and EndsInCrc place a CRC low byte first after the frame
 * it covers.
 */
#include "Hex.h"

namespace sim {
namespace {

// Returns 0 to 15, or -1 so that callers reject any character that is not a hex digit.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Least significant bit first: each byte is XOR-ed into the low byte, then each of eight shifts
// XORs in 0x8408 when a 1 bit drops out.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 1u) ? (crc >> 1) ^ 0x8408u : crc >> 1);
        }
    }
    return crc;
}

}  // namespace

std::optional<Bytes> ParseHexBytes(std::string_view text) {
    // An odd count would leave half a byte, so "abc" fails; an empty text gives an empty vector.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = DigitValue(text[i]);
        const int lo = DigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::optional<Bytes> ParseHexBytes(std::string_view text, std::size_t count) {
    if (text.size() != 2 * count) {
        return std::nullopt;
    }
    return ParseHexBytes(text);
}

std::optional<std::uint32_t> ParseHexNumber(std::string_view text, std::uint32_t max) {
    // Eight digits at most keep the value within 32 bits, so the loop cannot overflow: "FFFFFFFF"
    // is the largest.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        const int d = DigitValue(c);
        if (d < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    if (value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> ParseDecimal(std::string_view text) {
    // Nine digits top out at 999999999, below 2^32, so no overflow check is needed.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

std::string ToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::string ToHex(std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Digits beyond `digits` are dropped: ToHex(0x1234, 2) gives "34".
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[value & 0x0F];
        value >>= 4;
    }
    return out;
}

std::uint16_t CrcA(std::span<const std::uint8_t> bytes) {
    return Crc16(bytes, 0x6363);
}

std::uint16_t CrcB(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint16_t>(~Crc16(bytes, 0xFFFF));
}

void AppendCrc(Bytes& frame, std::uint16_t crc) {
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool EndsInCrc(std::span<const std::uint8_t> frame,
               std::uint16_t (*crc)(std::span<const std::uint8_t>)) {
    // Two CRC bytes plus at least one data byte; a frame of only two bytes is rejected.
    if (frame.size() < 3) {
        return false;
    }
    const std::uint16_t expected = crc(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (expected & 0xFF) &&
           frame[frame.size() - 1] == (expected >> 8);
}

}  // namespace sim
