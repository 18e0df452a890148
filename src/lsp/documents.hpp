#pragma once
// Document texts kept in step with the editor, and their one diagnostic.
#include <optional>
#include <string>
#include <vector>

#include "lsp/positions.hpp"

namespace morlix::lsp {

// One edit of a document: replaces `range` (the whole text when absent).
struct ContentChange {
    std::optional<Range> range;
    std::string text;
};

// Applies the edits in order, each to the result of the one before.  A range
// whose end lies before its start is dropped; positions clamp as
// LineIndex::offset_at says, so no edit reaches outside the text.
std::string apply_content_changes(std::string text, const std::vector<ContentChange>& changes);

struct Diagnostic {
    Range range;
    std::string source;  // "lexer" or "parser"
    std::string message;
};

// The first lex or parse error of a text (none when it parses).
std::optional<Diagnostic> validate_source(const std::string& text);

}  // namespace morlix::lsp
