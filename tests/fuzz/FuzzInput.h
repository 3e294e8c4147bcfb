// Reading a fuzzer's input as a sequence of small decisions, front to back.
// Past the end every read gives zero or nothing, so any input is valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool Bool() { return (Byte() & 1) != 0; }
    // A number from 0 to `most`, from as many bytes as it needs.
    std::size_t Upto(std::size_t most) {
        std::size_t value = 0;
        for (std::size_t span = most; span > 0; span >>= 8) {
            value = (value << 8) | Byte();
        }
        return most == SIZE_MAX ? value : value % (most + 1);
    }
    // Up to `most` bytes, the length first.
    std::string Bytes(std::size_t most) {
        std::size_t length = Upto(most);
        std::string bytes;
        while (length-- > 0 && !Empty()) {
            bytes.push_back(static_cast<char>(Byte()));
        }
        return bytes;
    }
    // Everything not read yet.
    std::string Rest() {
        std::string bytes(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
        at_ = size_;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Lengths of the pieces a stream is cut into, from a seed (1 to 64 bytes).
class Cuts {
public:
    explicit Cuts(std::uint32_t seed) : state_(seed | 1U) {}
    std::size_t Next() {
        state_ = state_ * 1664525U + 1013904223U;
        return 1 + (state_ >> 24) % 64;
    }

private:
    std::uint32_t state_;
};

// A broken rule: say which and stop, so the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition)                             \
    do {                                                  \
        if (!(condition)) {                               \
            ::fuzz::Fail(__FILE__, __LINE__, #condition); \
        }                                                 \
    } while (false)
