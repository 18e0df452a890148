#pragma once
// File-name wildcards (File glob:).
//
// A pattern is read as components separated by "/".  Within a component "*"
// matches any run of characters and "?" one character (both also match a
// leading "."), "[...]" one character of a class ("a-z" ranges, "[!...]"
// negated, a "]" right after the opening bracket is literal).  A component
// that is exactly "**" matches any number of directory levels, none
// included.  Matching is case-sensitive; files and directories are both
// reported; a directory that cannot be read while walking is skipped and
// symbolic links to directories are not descended by "**".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morlix::glob {

// The paths matching `pattern`, sorted by their bytes, without duplicates;
// nothing when the pattern is malformed (an unclosed "[", or "**" inside a
// longer component).  Each path is the pattern's own prefix text followed by
// the names found ("src/*.st" gives "src/a.st", "./*" gives "./a").
std::optional<std::vector<std::string>> expand(std::string_view pattern);

// The directory a pattern reads: the pattern without its last component
// ("src/*.st" -> "src", "*.st" -> ""), and "." for the empty pattern and for
// the root, which have none.
std::string parent_of(std::string_view pattern);

// True when `name` matches the one component `pattern` (no "/" in either).
bool match_component(std::string_view pattern, std::string_view name);

}  // namespace morlix::glob
