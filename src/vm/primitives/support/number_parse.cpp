/*
 * Converts text to integers and doubles by checking the full syntax first, so trailing characters
 * make the result empty instead of being ignored. Integers are accumulated by hand with an
 * overflow test before each step. Doubles are scanned for shape only, and the value itself comes
 * from strtod under a fixed locale.
 */
#include "vm/primitives/support/number_parse.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace morlix::number_parse {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters of `a` only; `lower` must already be in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
}

// strtod under the "C" locale, whatever locale the process has set.
double strtod_c(const char* text) {
    // Created once and kept for the life of the process. Under a locale with a decimal comma,
    // plain strtod would read "1.5" as 1.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text, nullptr, c_locale);
}

}  // namespace

std::optional<int64_t> parse_i64(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN fits.
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (!is_digit(c)) return std::nullopt;
        int d = c - '0';
        // Tests before multiplying, as signed overflow is undefined. Division truncates toward
        // zero: for d = 8 the bound is -922337203685477580, and that value passes and becomes
        // exactly INT64_MIN; for d = 9 the bound is one higher, so the same value is refused.
        if (value < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        // 9223372036854775808 without a minus has no positive counterpart in 64 bits, so negating
        // it would overflow.
        if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> parse_double(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string_view body = text.substr(i);
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // Validate the decimal syntax before handing it to strtod, which would
    // also take hexadecimal forms and leading white space.
    std::size_t j = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (j < body.size() && is_digit(body[j])) {
        ++j;
        ++int_digits;
    }
    if (j < body.size() && body[j] == '.') {
        ++j;
        while (j < body.size() && is_digit(body[j])) {
            ++j;
            ++frac_digits;
        }
    }
    // Refuses "", "." and ".e5", while a digit on either side of the point is enough.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
        ++j;
        if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < body.size() && is_digit(body[j])) {
            ++j;
            ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
    }
    if (j != body.size()) return std::nullopt;
    // A string_view need not end in a NUL, which strtod relies on to stop.
    std::string copy(body);
    double value = strtod_c(copy.c_str());
    // The sign was removed before scanning, so "+-5" fails above and "-0" gives negative zero
    // here.
    return negative ? -value : value;
}

}  // namespace morlix::number_parse
