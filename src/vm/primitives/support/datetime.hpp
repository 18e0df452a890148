#pragma once
// Dates and times on plain libc: RFC 3339 parsing and strftime-style
// formatting in UTC or the local time zone, with the offset forms (%z, %:z,
// %Z) written here because glibc's strftime lacks or differs on them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morlix::datetime {

// Unix seconds of an RFC 3339 date-time ("2024-01-01T00:00:00.5+01:00";
// 'T', 't' or a space between date and time; 'Z', 'z' or +hh:mm/-hh:mm);
// the offset is applied and fractional seconds are dropped.  Nothing when
// the text is not such a date-time or names an impossible date.
std::optional<int64_t> parse_rfc3339(std::string_view text);

// Expands a strftime-style pattern for the instant `seconds` (Unix seconds)
// in UTC or in the local time zone.  %z is +hhmm, %:z +hh:mm, %Z "UTC" in
// UTC and +hh:mm in local time, %s the seconds themselves; the other C
// conversions go to strftime.  An unknown or incomplete conversion is copied
// as written.
std::string format_time(int64_t seconds, std::string_view pattern, bool utc);

}  // namespace morlix::datetime
