/*
 * Reads UTF-8 strictly, one sequence at a time, and builds validation, repair and white-space
 * trimming around that one reader. sequence_at decides what is well formed; is_valid, next_char,
 * to_lossy and the white-space helpers call it and differ in how they treat bad bytes. next_char
 * and to_lossy step over the maximal ill-formed subpart, while the trimming helpers step over a
 * single byte and keep it. No state is shared between calls, and the trimmed views point into the
 * caller's text, which has to outlive them.
 */
#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace morlix::utf8 {

std::size_t sequence_at(std::string_view s, std::size_t pos, char32_t& out, std::size_t& bad) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 are left out because they could only start overlong two-byte forms; they fall to
    // the last branch together with stray continuation bytes (80..BF) and F5..FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // The size test comes first so that a truncated sequence is not read past its end. The
        // failing byte stays outside the bad part: E2 82 41 fails at i = 2, so bad is 2 and 41 is
        // decoded next as a character of its own.
        if (pos + i >= s.size() || byte(pos + i) < min || byte(pos + i) > max) {
            bad = i;
            return 0;
        }
        // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    out = cp;
    return len;
}

namespace {

std::size_t valid_sequence_at(std::string_view s, std::size_t pos, char32_t& out) {
    std::size_t bad;
    return sequence_at(s, pos, out, bad);
}

}  // namespace

bool is_valid(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII runs are the common case: skip them eight bytes at a time,
        // then byte by byte, without decoding.
        while (bytes.size() - pos >= 8) {
            std::uint64_t word;
            // memcpy allows the word to start at any alignment.
            std::memcpy(&word, bytes.data() + pos, 8);
            // A byte of 0x80 or more sets one of these bits whatever the byte order, so the mask
            // only tells that the block is not pure ASCII, not where.
            if ((word & 0x8080808080808080ull) != 0) break;
            pos += 8;
        }
        // Steps of eight can land exactly on the end, where reading bytes[pos] would be out of
        // range.
        if (pos == bytes.size()) break;
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp;
        const std::size_t len = valid_sequence_at(bytes, pos, cp);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

char32_t next_char(std::string_view bytes, std::size_t& pos) {
    char32_t cp;
    std::size_t bad;
    const std::size_t len = sequence_at(bytes, pos, cp, bad);
    if (len == 0) {
        pos += bad;
        return kReplacement;
    }
    pos += len;
    return cp;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The text is not validated here: a stray continuation byte counts as part of the
        // character before it.
        if (!is_continuation(static_cast<unsigned char>(text[i]))) {
            if (seen == index) return i;
            ++seen;
        }
    }
    return text.size();
}

bool is_white_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Length of the white-space sequence at `pos`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
    char32_t cp;
    const std::size_t len = valid_sequence_at(s, pos, cp);
    // sequence_at sets cp only on success, so len has to be tested first.
    return len != 0 && is_white_space(cp) ? len : 0;
}

}  // namespace

namespace {

// The position after the white space that starts at `pos`.
std::size_t skip_white_space(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        const std::size_t len = white_space_at(s, pos);
        if (len == 0) break;
        pos += len;
    }
    return pos;
}

// The position after the one character (or ill-formed byte) at `pos`.
std::size_t skip_character(std::string_view s, std::size_t pos) {
    char32_t cp;
    const std::size_t len = valid_sequence_at(s, pos, cp);
    return pos + (len == 0 ? 1 : len);
}

}  // namespace

std::string_view trim_end_white_space(std::string_view text) {
    // Scan forward so that multi-byte spaces at the end are recognised; the
    // end is the position after the last character that is not white space.
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t after_space = skip_white_space(text, pos);
        if (after_space != pos) {
            pos = after_space;
        } else {
            // end moves only past a character that is kept: for "a b" followed by two spaces it
            // stays at 3 while pos runs on to 5.
            pos = end = skip_character(text, pos);
        }
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    return trim_end_white_space(text.substr(skip_white_space(text, 0)));
}

std::string_view first_word(std::string_view text) {
    const std::size_t start = skip_white_space(text, 0);
    std::size_t pos = start;
    while (pos < text.size() && white_space_at(text, pos) == 0) pos = skip_character(text, pos);
    return text.substr(start, pos - start);
}

std::string to_lossy(std::string_view bytes) {
    if (is_valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp;
        std::size_t bad;
        const std::size_t len = sequence_at(bytes, pos, cp, bad);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            pos += bad;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

}  // namespace morlix::utf8
