#pragma once
// Number parsing from text, as String asInteger and asNumber read it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace morlix::number_parse {

// A signed 64-bit decimal integer: optional '+' or '-', then one or more
// ASCII digits and nothing else; nothing when malformed or out of range.
// The caller trims first.
std::optional<int64_t> parse_i64(std::string_view text);

// A double in the usual decimal syntax: optional sign, digits with an
// optional '.' and fraction ("5." and ".5" are accepted), optional exponent
// (e/E, optional sign, digits), or "inf", "infinity" and "nan" in any letter
// case.  Out-of-range values give an infinity or zero, as the nearest double.
std::optional<double> parse_double(std::string_view text);

}  // namespace morlix::number_parse
