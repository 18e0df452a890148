#pragma once
// Signature help and hover: the message at the cursor looked up among the
// method definitions of the workspace.
#include <optional>
#include <string>
#include <vector>

#include "lsp/positions.hpp"
#include "lsp/workspace.hpp"

namespace morlix::lsp {

struct SignatureInfo {
    std::string label;                     // "Class >> sel" or the searched selector
    std::vector<std::string> parameters;   // one per keyword part, or "arg"
    std::optional<uint32_t> active_parameter;
};

// The signature of the message being written at `pos`; nothing when the text
// does not lex or designates no message.
std::optional<SignatureInfo> signature_help_at(const std::string& text, Position pos, const TextList& texts);

// The Markdown text naming where the selector at `pos` is defined.
std::optional<std::string> hover_text_at(const std::string& text, Position pos, const TextList& texts);

// A path as text, each byte sequence that is not UTF-8 shown as U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace morlix::lsp
