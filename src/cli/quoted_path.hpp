#pragma once
// Paths in error messages, in quoted debug form.
#include <string>
#include <string_view>

namespace morlix {

// `path` between double quotes with backslash escapes: \" \\ \n \r \t \0,
// other control characters as \u{1b}, and bytes that are not UTF-8 as \xFF.
// Used by "failed to read script {}: {}" and the dump-stdlib messages.
std::string quoted_path(std::string_view path);

}  // namespace morlix
