#pragma once
// Method definitions found in token streams, and the uses of a selector.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/token.hpp"
#include "lsp/positions.hpp"
#include "lsp/workspace.hpp"

namespace morlix::lsp {

// One method header: the token pattern identifier, ">>", selector.
struct MethodDefInfo {
    std::string class_name;
    std::string selector;  // "size", "+", "at:put:"
    Span selector_span;    // first selector token to the last keyword part
    Span definition_span;  // class name to the Bang that ends the chunk
};

// The headers of a token list, in text order.  Purely lexical: a shift
// expression `x >> y` inside a body is recorded too.
std::vector<MethodDefInfo> build_method_def_index(const std::vector<Token>& tokens);

// The first record of an index whose selector equals the query; failing
// that, the first whose selector contains it.
const MethodDefInfo* find_matching_record(const std::vector<MethodDefInfo>& index, std::string_view selector);

// A definition found across documents.
struct FoundDefinition {
    std::string uri;
    MethodDefInfo info;
    Position position;  // start of the selector
    Range selector_range;
};

// Searches the texts in order for a method whose selector equals the query,
// and only when none does, for one whose selector contains it.
std::optional<FoundDefinition> find_method_def_info_in_documents(const TextList& texts,
                                                                 std::string_view selector);

// The range of the selector of the best matching definition in one text.
std::optional<Range> find_definition_range_for_query_in_text(const std::string& text,
                                                             std::string_view selector);

// One use of a selector: a token of a message send or of a method header.
struct SelectorUse {
    Span span;
    bool declaration = false;  // part of a method header
    std::size_t part = 0;      // which keyword part of the selector
};

// Uses of a whole selector in a token list:
// - a keyword selector: every keyword message (or header) whose parts spell
//   exactly that selector, one use per part;
// - a unary selector: headers that define it and identifiers in send
//   position (after a receiver or a ';'), never variables or arguments;
// - a binary selector: every binary operator token of that text.
// Literal arrays hold no sends.
std::vector<SelectorUse> find_selector_uses(const std::vector<Token>& tokens, std::string_view selector);
// Every use of every selector, one call per use (keyword messages when they
// end, so not always in text order).
void for_each_selector_use(const std::vector<Token>& tokens,
                           const std::function<void(const std::string&, const SelectorUse&)>& emit);

// The selector of the message whose keyword lies under the position (the
// whole keyword message, nested ones left out), or nothing when no keyword
// token lies there.  Where a statement holds nested keyword messages the
// selector query joins all their keywords and finds nothing; this names the
// one message under the cursor instead.
std::optional<std::string> message_selector_at(const std::string& text, Position pos);

struct Location {
    std::string uri;
    Range range;
};

std::vector<Location> find_reference_locations_in_documents(const TextList& texts, std::string_view selector,
                                                            bool include_declaration);

// One replacement of a rename.
struct TextEdit {
    Range range;
    std::string new_text;
};
struct RenameEdits {
    std::vector<std::pair<std::string, std::vector<TextEdit>>> changes;  // by URI, in list order
};

// Why `new_name` cannot replace `selector` (a different kind or number of
// keyword parts, or not a selector at all); nothing when it can.
std::optional<std::string> rename_refusal(std::string_view selector, std::string_view new_name);

// The edits that rename every use of `selector` (declarations included) to
// `new_name`, part by part for keyword selectors.  Call rename_refusal first.
RenameEdits rename_selector_in_documents(const TextList& texts, std::string_view selector,
                                         std::string_view new_name);

}  // namespace morlix::lsp
