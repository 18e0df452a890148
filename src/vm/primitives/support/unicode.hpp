#pragma once
// Unicode helpers for the string and character primitives (the UTF-8
// encoding itself is text/utf8.hpp): character properties, full case mapping,
// Unicode white-space trimming, ANSI escape stripping and display width.
// Everything here is pure text work over UTF-8; nothing touches the VM.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morlix::unicode {

// A code point that no character has; "no character" in comparisons.
inline constexpr char32_t kNoChar = 0xFFFFFFFF;

// The first character of `text`, or kNoChar when it is empty.
char32_t first_char(std::string_view text);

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
