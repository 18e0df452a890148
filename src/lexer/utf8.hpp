#pragma once
// Minimal UTF-8 decoding and encoding for the front end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morlix::utf8 {

// Replacement for a byte that starts no valid UTF-8 sequence.
inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded character and the number of bytes it occupies (1..4).
struct Decoded {
    char32_t ch;
    uint32_t len;
};

// Decodes the character at `i` (i < s.size()).  An invalid, overlong,
// surrogate or truncated sequence decodes as U+FFFD covering one byte, so
// every byte of any input is visited exactly once.
inline Decoded decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return {b0, 1};
    }
    const std::size_t n = s.size() - i;
    auto cont = [&](std::size_t k) {
        return k < n && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto byte = [&](std::size_t k) { return static_cast<char32_t>(s[i + k]) & 0x3F; };
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        return {((b0 & 0x1Fu) << 6) | byte(1), 2};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        const char32_t c = ((b0 & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
            return {c, 3};
        }
        return {kReplacement, 1};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        const char32_t c = ((b0 & 0x07u) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            return {c, 4};
        }
    }
    return {kReplacement, 1};
}

// Appends the UTF-8 encoding of `c` (a Unicode scalar value).
inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace morlix::utf8
