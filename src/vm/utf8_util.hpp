#pragma once
// Small UTF-8 helpers shared by the command line, the source resolvers and the
// sandbox: validation, decoding and Unicode white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace morlix::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// Decodes the code point that starts at `pos` and advances `pos` past it.
// An ill-formed sequence yields U+FFFD and advances past its maximal
// ill-formed subpart (at least one byte), so a loop over arbitrary bytes
// always terminates.
char32_t next_char(std::string_view bytes, std::size_t& pos);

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

// `bytes` with every maximal ill-formed subpart replaced by one U+FFFD.
std::string to_lossy(std::string_view bytes);

}  // namespace morlix::utf8
