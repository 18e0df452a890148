#pragma once
// Where `run` gets its script from, and what it derives from the script path.
#include <optional>
#include <string>
#include <string_view>

#include "parser/ast.hpp"

namespace morlix {

// All of standard input as UTF-8 text; a read failure or bytes that are not
// UTF-8 give the empty text (which `run` then reports as no input).
std::string read_standard_input_text();

// The parent directory of a script path as written: "examples/app.st" gives
// "examples", "app.st" the empty path, "/app.st" "/"; a path without a parent
// (the root directory, the empty path) gives nothing.
std::optional<std::string> script_parent_dir(std::string_view path);

// Lexes and parses a script; on failure prints "lex error: {} @{}" or
// "parse error: {} @{}" on standard error and answers nothing.
std::optional<Program> parse_script_or_report(const std::string& text);

}  // namespace morlix
