/*
 * Answers character properties, maps case, trims white space, strips escapes and measures columns,
 * keeping no state between calls. Functions that decode text walk a pointer which decode moves
 * past each character. Properties come from ASCII shortcuts, binary searches of range tables or
 * utf8proc. The case functions all go through append_upper and append_lower, except that to_lower
 * handles capital sigma itself because its mapping depends on the neighbouring characters.
 */
#include "vm/primitives/support/unicode.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "text/utf8.hpp"
#include "vm/primitives/support/unicode_tables.hpp"

namespace morlix::unicode {

using utf8::decode;
using utf8::is_continuation;
using utf8::is_scalar;

namespace {

using unicode_tables::CodeRange;
using unicode_tables::MultiMapping;

// The search needs ranges sorted and disjoint. With ranges 10-20 and 30-40, looking up 25 lands on
// 30-40, and the lower-bound test then rejects it.
bool in_ranges(const CodeRange* table, std::size_t count, char32_t cp) {
    const CodeRange* end = table + count;
    // First range whose upper bound is not below cp.
    const CodeRange* it = std::lower_bound(table, end, cp, [](const CodeRange& r, char32_t c) {
        return r.hi < c;
    });
    return it != end && it->lo <= cp;
}

// Exact lookup, so the table must be sorted by its from field. Null tells append_mapped to fall
// back to the one-to-one mapping.
const MultiMapping* find_multi(const MultiMapping* table, std::size_t count, char32_t cp) {
    const MultiMapping* end = table + count;
    const MultiMapping* it = std::lower_bound(
        table, end, cp, [](const MultiMapping& m, char32_t c) { return m.from < c; });
    return (it != end && it->from == cp) ? it : nullptr;
}

constexpr char32_t kZwj = 0x200D;
constexpr char32_t kVs16 = 0xFE0F;

bool is_regional_indicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool is_emoji_modifier(char32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }

bool is_extended_pictographic(char32_t cp) {
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
    return p->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
}

// A character that VS16 turns into an emoji presentation sequence: the
// pictographs, and the keycap bases "#", "*" and the digits.  After any
// other character the selector changes nothing.
bool is_emoji_base(char32_t cp) {
    return cp == '#' || cp == '*' || (cp >= '0' && cp <= '9') || is_extended_pictographic(cp);
}

// Column width of one code point on its own.
std::size_t char_width(char32_t cp) {
    // Controls and the rest of Latin-1 below U+00A0 occupy one column.
    if (cp < 0xA0) return 1;
    // Conjoining Hangul medial vowels and final consonants join the leading
    // consonant's two columns.
    if ((cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF)) return 0;
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    // A negative width cast to size_t would become a huge number, so it counts as 0.
    return w < 0 ? 0 : static_cast<std::size_t>(w);
}

}  // namespace

char32_t first_char(std::string_view text) {
    if (text.empty()) return kNoChar;
    const char* p = text.data();
    return decode(p, text.data() + text.size());
}

bool is_alphabetic(char32_t cp) {
    // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 0x61. The neighbours
    // '@' and '[' become 0x60 and 0x7B, just outside the range.
    if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
    return in_ranges(unicode_tables::kAlphabetic, unicode_tables::kAlphabeticCount, cp);
}

bool is_numeric(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    // Surrogates and values such as kNoChar are turned away before the category lookup.
    if (!is_scalar(cp)) return false;
    utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

bool is_uppercase(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    return in_ranges(unicode_tables::kUppercase, unicode_tables::kUppercaseCount, cp);
}

bool is_lowercase(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z';
    return in_ranges(unicode_tables::kLowercase, unicode_tables::kLowercaseCount, cp);
}

bool is_whitespace(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
        case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Has no ASCII shortcut, unlike is_uppercase, so the table itself has to cover the ASCII letters.
bool is_cased(char32_t cp) {
    return in_ranges(unicode_tables::kCased, unicode_tables::kCasedCount, cp);
}

bool is_case_ignorable(char32_t cp) {
    return in_ranges(unicode_tables::kCaseIgnorable, unicode_tables::kCaseIgnorableCount, cp);
}

namespace {

// Full mapping of one non-ASCII character: a multi-character entry of the
// table, else utf8proc's one-to-one mapping.
void append_mapped(std::string& out, char32_t cp, const MultiMapping* table, std::size_t count,
                   utf8proc_int32_t (*simple)(utf8proc_int32_t)) {
    // The table goes first because the one-to-one mapping cannot express a result such as U+00DF
    // becoming "SS".
    if (const MultiMapping* m = find_multi(table, count, cp)) {
        for (char32_t c : m->to) {
            // Zero marks an unused slot of a mapping shorter than three; appending it would put
            // NUL bytes in the text.
            if (c != 0) utf8::append(out, c);
        }
        return;
    }
    utf8::append(out, static_cast<char32_t>(simple(static_cast<utf8proc_int32_t>(cp))));
}

}  // namespace

void append_upper(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp));
        return;
    }
    append_mapped(out, cp, unicode_tables::kFullUpper, unicode_tables::kFullUpperCount,
                  utf8proc_toupper);
}

void append_lower(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
        return;
    }
    append_mapped(out, cp, unicode_tables::kFullLower, unicode_tables::kFullLowerCount,
                  utf8proc_tolower);
}

char32_t first_upper(char32_t cp) {
    // A value that is not a scalar has no UTF-8 form to pass through the string below, so it comes
    // back unchanged.
    if (!is_scalar(cp)) return cp;
    std::string s;
    append_upper(s, cp);
    return first_char(s);
}

char32_t first_lower(char32_t cp) {
    if (!is_scalar(cp)) return cp;
    std::string s;
    append_lower(s, cp);
    return first_char(s);
}

std::string to_upper(std::string_view text) {
    std::string out;
    // A first estimate; a mapped character can take a different number of bytes, and the string
    // then grows.
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) append_upper(out, decode(p, end));
    return out;
}

namespace {

// Final_Sigma: skipping case-ignorable characters, the nearest character in
// the given direction is cased.
bool cased_before(std::string_view text, std::size_t pos) {
    // i is the end of the character under test and must lie on a character boundary. Each step
    // finds that character's start by backing over continuation bytes, then makes the start the
    // new end.
    std::size_t i = pos;
    while (i > 0) {
        std::size_t start = i - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        const char* p = text.data() + start;
        char32_t cp = decode(p, text.data() + i);
        if (!is_case_ignorable(cp)) return is_cased(cp);
        i = start;
    }
    // Reaching the start of the text through ignorable characters alone means that no cased letter
    // precedes.
    return false;
}

bool cased_after(std::string_view text, std::size_t pos) {
    const char* p = text.data() + pos;
    const char* end = text.data() + text.size();
    while (p < end) {
        char32_t cp = decode(p, end);
        if (!is_case_ignorable(cp)) return is_cased(cp);
    }
    return false;
}

}  // namespace

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* at = p;
        char32_t cp = decode(p, end);
        // A capital sigma becomes U+03C2 at the end of a word and U+03C3 elsewhere. In "ΟΣ" a
        // cased letter precedes and none follows, so the final form is used; a sigma on its own
        // gets U+03C3. The neighbours are read from the source text, with offsets on either side
        // of the sigma.
        if (cp == 0x3A3) {
            std::size_t before = static_cast<std::size_t>(at - text.data());
            std::size_t after = static_cast<std::size_t>(p - text.data());
            bool final_sigma = cased_before(text, before) && !cased_after(text, after);
            utf8::append(out, final_sigma ? 0x3C2 : 0x3C3);
            continue;
        }
        append_lower(out, cp);
    }
    return out;
}

// The result is a view into the caller's bytes, so it lasts only as long as they do. Text made up
// entirely of white space ends with p equal to end and gives an empty view.
std::string_view trim(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    // Leading white space.
    while (p < end) {
        // Decoding moves its pointer, so it works on a copy; p stays put when the character turns
        // out not to be white space.
        const char* q = p;
        if (!is_whitespace(decode(q, end))) break;
        p = q;
    }
    // Trailing white space: step back one character at a time.
    while (end > p) {
        // The backward step stops at p, so it cannot run into the part already trimmed.
        const char* start = end - 1;
        while (start > p && is_continuation(static_cast<unsigned char>(*start))) --start;
        const char* q = start;
        if (!is_whitespace(decode(q, end))) break;
        end = start;
    }
    return std::string_view(p, static_cast<std::size_t>(end - p));
}

// Works on single bytes without splitting characters outside a sequence, because the bytes of a
// multi-byte UTF-8 character are all 0x80 or above and cannot equal ESC. For ESC "[31mred" the
// scan skips through the 'm' and leaves "red".
std::string strip_ansi_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c != '\x1b') {
            out.push_back(c);
            ++i;
            continue;
        }
        // ESC: a control sequence when '[' follows, otherwise only the ESC goes.
        if (i + 1 < n && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < n) {
                char d = text[j];
                ++j;
                if ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) break;
                if (j == n) break;
            }
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

std::size_t display_width(std::string_view text) {
    std::size_t total = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    // utf8proc carries its break state in this variable from pair to pair, so it starts at 0 and
    // the characters must be fed in order.
    utf8proc_int32_t state = 0;
    char32_t prev = 0;
    bool have_prev = false;

    // The current grapheme cluster, summarised as it grows.
    char32_t first = 0;
    std::size_t sum = 0;
    std::size_t count = 0;
    std::size_t regional = 0;
    bool has_vs16 = false, has_zwj = false, has_modifier = false, crlf = false;

    auto flush = [&]() {
        // The first character also counts as a boundary, when there is no cluster to add yet.
        if (count == 0) return;
        std::size_t w;
        if (crlf) {
            w = 1;
        } else if ((has_vs16 && is_emoji_base(first)) ||
                   (is_extended_pictographic(first) && (has_zwj || has_modifier)) || regional >= 2) {
            // The whole cluster takes two columns whatever its parts add up to: three pictographs
            // of width 2 joined by ZWJ sum to 6 but display as 2.
            w = 2;
        } else {
            w = sum;
        }
        total += w;
        count = 0;
        sum = 0;
        regional = 0;
        has_vs16 = has_zwj = has_modifier = crlf = false;
    };

    while (p < end) {
        char32_t cp = decode(p, end);
        bool boundary = !have_prev ||
                        utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                                         static_cast<utf8proc_int32_t>(cp), &state);
        if (boundary) flush();
        if (count == 0) {
            first = cp;
        } else if (prev == '\r' && cp == '\n') {
            // CR and LF count 1 each in sum; the flag makes the pair 1 instead of 2.
            crlf = true;
        }
        ++count;
        sum += char_width(cp);
        if (cp == kVs16) has_vs16 = true;
        if (cp == kZwj) has_zwj = true;
        // A modifier that opens a cluster has nothing to modify and keeps its own width.
        if (is_emoji_modifier(cp) && count > 1) has_modifier = true;
        if (is_regional_indicator(cp)) ++regional;
        prev = cp;
        have_prev = true;
    }
    // The last cluster has no boundary after it, so it is added here.
    flush();
    return total;
}

}  // namespace morlix::unicode
