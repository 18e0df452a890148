#pragma once
// UTF-8 for the whole system: decoding (one byte or the maximal ill-formed
// subpart per bad sequence), encoding, validation, lossy repair, character
// counts and offsets, and Unicode white space.  Pure text work: nothing here
// knows the VM.  Character properties and case mapping live with the string
// primitives (vm/primitives/support/unicode.hpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morlix::utf8 {

// What an ill-formed sequence decodes as.
inline constexpr char32_t kReplacement = 0xFFFD;

// True for the bytes that continue a multi-byte sequence (10xxxxxx); every
// other byte starts a character.
inline constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// True when `cp` is a Unicode scalar value (not a surrogate, <= U+10FFFF).
inline constexpr bool is_scalar(uint64_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// The one sequence reader: the length (1..4) of the well-formed sequence at
// `pos` with its code point in `out`, or 0 when the bytes there are not one
// (no overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequence); then `bad` gets the length of the maximal ill-formed subpart (at
// least 1), which is what one replacement character stands for.
std::size_t sequence_at(std::string_view s, std::size_t pos, char32_t& out, std::size_t& bad);

// One decoded character and the number of bytes it occupies (1..4).
struct Decoded {
    char32_t ch;
    uint32_t len;
};

// Decodes the character at `i` (i < s.size()).  An ill-formed sequence
// decodes as U+FFFD covering one byte, so every byte of any input is visited
// exactly once.
inline Decoded decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    char32_t cp;
    std::size_t bad;
    const std::size_t len = sequence_at(s, i, cp, bad);
    return len == 0 ? Decoded{kReplacement, 1} : Decoded{cp, static_cast<uint32_t>(len)};
}

// The same over a pointer range: decodes the character at `p` (p < end) and
// advances `p` past it (one byte for an ill-formed sequence).
inline char32_t decode(const char*& p, const char* end) {
    const Decoded d = decode(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
    p += d.len;
    return d.ch;
}

// Decodes the code point that starts at `pos` and advances `pos` past it.
// An ill-formed sequence yields U+FFFD and advances past its maximal
// ill-formed subpart (at least one byte), so a loop over arbitrary bytes
// always terminates.
char32_t next_char(std::string_view bytes, std::size_t& pos);

// Appends the UTF-8 encoding of `cp` (U+FFFD for a value that is no scalar).
inline void append(std::string& out, char32_t cp) {
    if (!is_scalar(cp)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The UTF-8 text of one character.
inline std::string encode(char32_t cp) {
    std::string s;
    append(s, cp);
    return s;
}

// True when `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes);

// `bytes` with every maximal ill-formed subpart replaced by one U+FFFD.
std::string to_lossy(std::string_view bytes);

// Number of characters: the bytes that are not continuation bytes.
inline std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char b : text) n += !is_continuation(b);
    return n;
}

// Byte offset of character number `index` (0-based) of `text`; text.size()
// when the text has no more than `index` characters.
std::size_t byte_offset_of_char(std::string_view text, std::size_t index);

// True when every byte is below 0x80.
inline bool is_ascii(std::string_view text) {
    for (unsigned char b : text) {
        if (b >= 0x80) return false;
    }
    return true;
}

// The Unicode White_Space property (tab to carriage return, space, NEL,
// no-break space and the other Unicode spaces and line separators).
bool is_white_space(char32_t c);

// `text` without Unicode white space at either end.  Only well-formed
// sequences count as white space; other bytes are kept.
std::string_view trim_white_space(std::string_view text);

// `text` without Unicode white space at its end (leading white space stays).
std::string_view trim_end_white_space(std::string_view text);

// The first word of `text`: leading white space skipped, up to the next white
// space.  Empty for an empty or all-blank text.
std::string_view first_word(std::string_view text);

}  // namespace morlix::utf8
