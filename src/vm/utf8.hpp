#pragma once
// Small UTF-8 helpers shared by the VM's text code (the encoder and decoder
// themselves live with the front end's, in lexer/utf8.hpp).
#include <cstdint>
#include <string>

#include "lexer/utf8.hpp"

namespace morlix {

// True for the bytes that continue a multi-byte sequence (10xxxxxx); every
// other byte starts a character.
inline bool utf8_is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Appends the UTF-8 encoding of `cp` (callers pass Unicode scalar values).
inline void utf8_append(std::string& out, uint32_t cp) {
    utf8::append(out, static_cast<char32_t>(cp));
}

}  // namespace morlix
