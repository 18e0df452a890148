#pragma once
// Completion: default items plus the vocabulary of the document and the
// workspace, cut down to the word typed before the cursor.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/positions.hpp"
#include "lsp/workspace.hpp"

namespace morlix::lsp {

enum class CompletionKind : int { Method = 2, Variable = 6, Class = 7 };

struct CompletionItem {
    std::string label;
    CompletionKind kind = CompletionKind::Method;
    std::string insert_text;
    bool snippet = false;  // insert text with ${n} placeholders
};

// The 13 class and 29 selector items offered everywhere, in their order.
std::vector<CompletionItem> default_completion_items();

// "at:put:" -> "at: ${1} put: ${2}" (a snippet); other selectors insert
// themselves as plain text.
struct SnippetText {
    std::string text;
    bool snippet = false;
};
SnippetText snippet_for_selector(std::string_view selector);

// The letters, digits, '_' and ':' directly before `offset`.
std::string_view typed_prefix(std::string_view text, std::size_t offset);

// The items for a position in `text` (null or empty: the default items),
// drawing class names and selectors from every text of the list.
std::vector<CompletionItem> completion_items(const SharedText& text, Position pos, const TextList& texts);

}  // namespace morlix::lsp
