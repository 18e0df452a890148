#pragma once
// Small UTF-8 helpers shared by the VM's text code.
#include <cstdint>
#include <string>

namespace morlix {

// True for the bytes that continue a multi-byte sequence (10xxxxxx); every
// other byte starts a character.
inline bool utf8_is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Appends the UTF-8 encoding of `cp` (callers pass Unicode scalar values).
inline void utf8_append(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace morlix
