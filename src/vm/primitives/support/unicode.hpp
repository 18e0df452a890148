#pragma once
// UTF-8 and Unicode helpers for the string and character primitives:
// character counting and offsets, character properties, full case mapping,
// Unicode white-space trimming, ANSI escape stripping and display width.
// Everything here is pure text work over UTF-8; nothing touches the VM.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morlix::unicode {

// A code point that no character has; "no character" in comparisons.
inline constexpr char32_t kNoChar = 0xFFFFFFFF;

// True for the bytes that continue a UTF-8 sequence (10xxxxxx).
inline constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the character at `p` and advances `p` past it.  The input is
// expected to be valid UTF-8; a malformed byte decodes as U+FFFD and
// advances by one byte, so a scan always terminates.
char32_t decode(const char*& p, const char* end);

// The first character of `text`, or kNoChar when it is empty.
char32_t first_char(std::string_view text);

// Appends the UTF-8 encoding of `cp` (U+FFFD for a non-scalar value).
void append_utf8(std::string& out, char32_t cp);

// The UTF-8 text of one character.
std::string encode(char32_t cp);

// True when `cp` is a Unicode scalar value (not a surrogate, <= U+10FFFF).
inline constexpr bool is_scalar(uint64_t cp) {
    return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// Number of characters: the bytes that are not continuation bytes.
std::size_t count_chars(std::string_view text);

// Byte offset of character number `index` (0-based) of `text`; text.size()
// when the text has no more than `index` characters.
std::size_t byte_offset_of_char(std::string_view text, std::size_t index);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// Validates UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Character properties.
bool is_alphabetic(char32_t cp);    // Unicode Alphabetic
bool is_numeric(char32_t cp);       // general categories Nd, Nl, No
bool is_uppercase(char32_t cp);     // Unicode Uppercase
bool is_lowercase(char32_t cp);     // Unicode Lowercase
bool is_whitespace(char32_t cp);    // Unicode White_Space
bool is_cased(char32_t cp);         // Unicode Cased
bool is_case_ignorable(char32_t cp);  // Unicode Case_Ignorable

// Full case mapping of one character (one to three characters).  Lower-case
// mapping here knows no context; the final-sigma rule is in to_lower().
void append_upper(std::string& out, char32_t cp);
void append_lower(std::string& out, char32_t cp);
// The first character of the full mapping (what a Character answers).
char32_t first_upper(char32_t cp);
char32_t first_lower(char32_t cp);

// Full case mapping of a text; to_lower applies the final-sigma rule.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// `text` without leading and trailing White_Space characters.
std::string_view trim(std::string_view text);

// Removes ANSI escape sequences: ESC '[' ... up to and including the first
// ASCII letter (or to the end); a lone ESC is dropped and the character after
// it is examined again.
std::string strip_ansi_escapes(std::string_view text);

// Terminal column width of a text, by grapheme cluster: wide and fullwidth
// characters 2, combining and zero-width characters 0, emoji presentation and
// emoji ZWJ sequences 2, controls below U+00A0 1, CR before LF 0.
std::size_t display_width(std::string_view text);

}  // namespace morlix::unicode
