#pragma once
// Building blocks of the debug renderings shared by tokens, errors and the
// syntax tree: quoted texts and characters with escapes, and numbers.
#include <string>
#include <string_view>

#include <gmpxx.h>

namespace morlix {

// Appends `s` in double quotes.  `"` `\` and the control escapes \t \r \n \0
// are backslash-escaped; non-printable characters (controls, format,
// separators other than the space, private use, unassigned) and combining
// marks are written \u{hex}.  Bytes that are no valid UTF-8 show as U+FFFD.
void append_debug_str(std::string& out, std::string_view s);

// Appends `c` in single quotes with the same escapes, except that the
// single quote is escaped and the double quote is not.
void append_debug_char(std::string& out, char32_t c);

// Appends a double the way debug output shows it: shortest round-trip
// digits, always with a ".0" for whole numbers, exponent form from 1e16 up
// and below 1e-4 ("1e16", "1.234e-5"), and "inf", "-inf", "NaN".
void append_debug_float(std::string& out, double v);

// Appends an arbitrary-precision integer in decimal.
void append_debug_bigint(std::string& out, const mpz_class& v);

// `Type { message: "...", index: N }`: the debug form of the front end's
// error records.
std::string debug_error_record(std::string_view type, std::string_view message, std::size_t index);

// Convenience forms answering a new string.
std::string debug_quote(std::string_view s);
std::string debug_char(char32_t c);
std::string debug_float(double v);

}  // namespace morlix
