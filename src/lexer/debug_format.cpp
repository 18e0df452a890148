/*
 * Renders strings, characters, floats, big integers and an error record as debug text. The append
 * functions write to the end of the caller's string, and the functions that return a string start
 * a new one and pass it to them. Strings and single characters share one escaping step, which
 * differs between them only in which quote it escapes. Floats take their shortest digits and
 * switch to scientific form when very small or very large.
 */
#include "lexer/debug_format.hpp"

#include <charconv>
#include <cmath>

#include <utf8proc.h>

#include "text/utf8.hpp"

namespace morlix {
namespace {

// Characters shown as \u{..}: the general categories Cc Cf Cs Co Cn Zl Zp Zs
// (the plain space excepted).
bool is_printable(char32_t c) {
    if (c < 0x20) {
        return false;
    }
    // 0x7F is left out: it is a control character, and the category test below turns it down.
    if (c < 0x7F) {
        return true;
    }
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS:
            return false;
        default:
            return true;
    }
}

// The Grapheme_Extend property.  utf8proc's grapheme-break class Extend also
// holds the emoji skin-tone modifiers, which are not combining and print as is.
bool is_grapheme_extended(char32_t c) {
    // The combining characters begin at U+0300, so lower code points need no table lookup.
    if (c < 0x300) {
        return false;
    }
    if (c >= 0x1F3FB && c <= 0x1F3FF) {
        return false;
    }
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    return p->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

void append_unicode_escape(std::string& out, char32_t c) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(c), 16);
    out += "\\u{";
    out.append(buf, r.ptr);
    out += '}';
}

void append_escaped(std::string& out, char32_t c, bool in_char) {
    switch (c) {
        case 0:
            out += "\\0";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '"':
            out += in_char ? "\"" : "\\\"";
            return;
        case '\'':
            out += in_char ? "\\'" : "'";
            return;
        default:
            break;
    }
    if (is_grapheme_extended(c) || !is_printable(c)) {
        append_unicode_escape(out, c);
    } else {
        utf8::append(out, c);
    }
}

}  // namespace

// Plain runs are copied in one append; the rest, including every byte from 0x7F up, is decoded and
// escaped one character at a time. The loop relies on the decoder reporting a length of at least
// 1.
void append_debug_str(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Printable ASCII other than the two escaped characters goes through as a run.
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            std::size_t j = i + 1;
            while (j < s.size()) {
                const auto bj = static_cast<unsigned char>(s[j]);
                if (bj < 0x20 || bj >= 0x7F || bj == '"' || bj == '\\') {
                    break;
                }
                ++j;
            }
            out.append(s.data() + i, j - i);
            i = j;
            continue;
        }
        const utf8::Decoded d = utf8::decode(s, i);
        append_escaped(out, d.ch, false);
        i += d.len;
    }
    out += '"';
}

void append_debug_char(std::string& out, char32_t c) {
    out += '\'';
    append_escaped(out, c, true);
    out += '\'';
}

void append_debug_float(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    const double a = std::fabs(v);
    // Zero is excluded so that it prints as 0.0 and not in scientific form. The lower limit itself
    // stays fixed (0.0001), while the upper limit itself is already scientific (1e16).
    if (a != 0.0 && (a < 1e-4 || a >= 1e16)) {
        // Shortest digits in scientific form, then "e+16"/"e-05" become "e16"/"e-5".
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
        const std::size_t e = s.find('e');
        out.append(s.substr(0, e));
        out += 'e';
        std::size_t k = e + 1;
        if (s[k] == '-') {
            out += '-';
            ++k;
        } else if (s[k] == '+') {
            ++k;
        }
        // Drops the padding zero of the exponent but keeps its last digit. 1e100 is untouched,
        // because its exponent does not start with a zero.
        while (k + 1 < s.size() && s[k] == '0') {
            ++k;
        }
        out.append(s.substr(k));
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out.append(s);
    // Whole numbers come out of to_chars without a point: 3 becomes 3.0 and negative zero -0.0, so
    // a float does not read as an integer. The scientific form above gets no such ending.
    if (s.find('.') == std::string_view::npos) {
        out += ".0";
    }
}

void append_debug_bigint(std::string& out, const mpz_class& v) {
    out += v.get_str(10);
}

// The message is quoted and escaped, the type is written as it is: type E, message a"b and index 3
// give E { message: "a\"b", index: 3 }.
std::string debug_error_record(std::string_view type, std::string_view message, std::size_t index) {
    std::string out(type);
    out += " { message: ";
    append_debug_str(out, message);
    out += ", index: ";
    out += std::to_string(index);
    out += " }";
    return out;
}

std::string debug_quote(std::string_view s) {
    std::string out;
    append_debug_str(out, s);
    return out;
}

std::string debug_char(char32_t c) {
    std::string out;
    append_debug_char(out, c);
    return out;
}

std::string debug_float(double v) {
    std::string out;
    append_debug_float(out, v);
    return out;
}

}  // namespace morlix
