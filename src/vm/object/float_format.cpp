// Float text: the shortest digits that read back as the same double, written
// out positionally (never with an exponent).
#include <charconv>
#include <cmath>
#include <string>

#include "vm/object/printing.hpp"

namespace morlix {

std::string format_double(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == 0.0) return std::signbit(d) ? "-0" : "0";

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e-07".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exp10 = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp10);

    // The decimal point sits after `point` digits (may be <= 0 or beyond them).
    const long point = long(exp10) + 1;
    const long n = long(digits.size());
    std::string out;
    if (negative) out += '-';
    if (point <= 0) {
        out += "0.";
        out.append(std::size_t(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(std::size_t(point - n), '0');
    } else {
        out.append(digits, 0, std::size_t(point));
        out += '.';
        out.append(digits, std::size_t(point), std::string::npos);
    }
    return out;
}

}  // namespace morlix
