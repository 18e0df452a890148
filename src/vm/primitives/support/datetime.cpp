/*
 * Turns RFC 3339 text into Unix seconds, and Unix seconds into text by a strftime-style pattern.
 * Parsing reads digits at fixed positions, checks the field ranges and then counts days
 * arithmetically, so the local time zone plays no part in it. Formatting breaks the instant into a
 * tm once and walks the pattern, writing offsets, zone and raw seconds itself and handing the
 * other known conversions to strftime one at a time.
 */
#include "vm/primitives/support/datetime.hpp"

#include <ctime>
#include <string_view>

namespace morlix::datetime {

namespace {

// Demands exactly `count` ASCII digits, with no sign or blank, and leaves `out` untouched on
// failure. The bounds check comes first, so a caller may pass a position near or past the end.
bool read_digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table directly.
int days_in_month(int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (civil-from-days inverse).
int64_t days_from_civil(int64_t y, int m, int d) {
    // The year is counted from March, which puts the leap day last: January and February belong to
    // the year before. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and
    // 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down. January
    // of year 0 gives y = -1, era -1 and yoe 399, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void append_offset(std::string& out, long offset_seconds, bool colon) {
    // The sign is taken before the split into hours, because -1800 has zero hours and would
    // otherwise lose its minus. -19800 gives -05:30; seconds beyond a whole minute are dropped.
    char sign = offset_seconds < 0 ? '-' : '+';
    long a = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    long hh = a / 3600, mm = (a / 60) % 60;
    char buf[16];
    std::snprintf(buf, sizeof buf, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld", sign, hh, mm);
    out += buf;
}

// Conversion letters that glibc's strftime expands.
bool is_strftime_letter(char c) {
    switch (c) {
        case 'a': case 'A': case 'b': case 'B': case 'c': case 'C': case 'd': case 'D':
        case 'e': case 'F': case 'g': case 'G': case 'h': case 'H': case 'I': case 'j':
        case 'k': case 'l': case 'm': case 'M': case 'n': case 'p': case 'P': case 'r':
        case 'R': case 'S': case 't': case 'T': case 'u': case 'U': case 'V': case 'w':
        case 'W': case 'x': case 'X': case 'y': case 'Y': case '%':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<int64_t> parse_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The length test must come before s[4]: it covers the direct indexing of the separators up to
    // s[16].
    if (!read_digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' ||
        !read_digits(s, 5, 2, month) || s[7] != '-' || !read_digits(s, 8, 2, day)) {
        return std::nullopt;
    }
    char sep = s[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    if (!read_digits(s, 11, 2, hour) || s[13] != ':' || !read_digits(s, 14, 2, minute) ||
        s[16] != ':' || !read_digits(s, 17, 2, second)) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        std::size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return std::nullopt;
    }
    // The zone is mandatory, so text that ends after the seconds or the fraction is refused.
    if (pos >= s.size()) return std::nullopt;
    int64_t offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!read_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !read_digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // The sign applies to hours and minutes together: -05:30 is -19800 seconds.
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Text left over after the zone makes the whole input invalid.
    if (pos != s.size()) return std::nullopt;
    // A leap second (60) names the last second of its minute plus one.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return std::nullopt;
    }
    int64_t days = days_from_civil(year, month, day);
    // The fields are wall time at the given offset, so the offset is subtracted:
    // 2024-01-01T00:00:00+01:00 is 19723 * 86400 - 3600 = 1704063600. Second 60 simply carries
    // into the next minute.
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::string format_time(int64_t seconds, std::string_view pattern, bool utc) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The conversion fails when the year does not fit in a tm; the answer is then empty text.
    if (utc ? gmtime_r(&t, &tm) == nullptr : localtime_r(&t, &tm) == nullptr) return "";
    const long offset = utc ? 0 : tm.tm_gmtoff;

    std::string out;
    out.reserve(pattern.size() + 16);
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // '%' [flag] [E|O] letter, or %:z.
        std::size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == ':' && j + 1 < pattern.size() &&
            pattern[j + 1] == 'z') {
            append_offset(out, offset, true);
            i = j + 2;
            continue;
        }
        // Remembers where the letter stands when no flag or modifier precedes it. z, Z and s are
        // expanded only there; %-z or %_s falls through and is copied as written, since
        // is_strftime_letter leaves these three out.
        std::size_t spec_start = j;
        if (j < pattern.size() &&
            (pattern[j] == '-' || pattern[j] == '_' || pattern[j] == '0' || pattern[j] == '^' ||
             pattern[j] == '#')) {
            ++j;
        }
        if (j < pattern.size() && (pattern[j] == 'E' || pattern[j] == 'O')) ++j;
        // The pattern ended inside a conversion, so the tail from its '%' is kept, as with "100%".
        if (j >= pattern.size()) {
            out.append(pattern.substr(i));
            break;
        }
        char letter = pattern[j];
        std::string_view spec = pattern.substr(i, j + 1 - i);
        if (letter == 'z' && j == spec_start) {
            append_offset(out, offset, false);
        } else if (letter == 'Z' && j == spec_start) {
            if (utc) out += "UTC";
            else append_offset(out, offset, true);
        } else if (letter == 's' && j == spec_start) {
            out += std::to_string(seconds);
        } else if (is_strftime_letter(letter)) {
            // strftime needs a terminated string, which a view into the pattern is not.
            std::string fmt(spec);
            char buf[256];
            // A result of 0 means either an empty expansion or one that did not fit; both append
            // nothing.
            std::size_t n = std::strftime(buf, sizeof buf, fmt.c_str(), &tm);
            out.append(buf, n);
        } else {
            // Unknown conversion: copied as written.
            out.append(spec);
        }
        i = j + 1;
    }
    return out;
}

}  // namespace morlix::datetime
