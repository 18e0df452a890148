#pragma once
// Document outlines, workspace symbol search and the vocabulary of a text.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/positions.hpp"
#include "lsp/workspace.hpp"

namespace morlix::lsp {

// "Class >> selector".
std::string symbol_name(std::string_view class_name, std::string_view selector);

struct DocumentSymbolInfo {
    std::string name;
    Range range;      // class name to the end of the method chunk
    Range selection;  // the selector
};
// One symbol per method header, flat, in text order; empty when the text
// does not lex.
std::vector<DocumentSymbolInfo> document_symbols(const SharedText& text);

struct WorkspaceSymbolInfo {
    std::string name;
    std::string uri;
    Range range;  // the selector
};
// Every method of the texts whose name contains the query, ignoring ASCII
// case (all of them for an empty query), in list and text order.
std::vector<WorkspaceSymbolInfo> workspace_symbols(const TextList& texts, std::string_view query);

struct Vocabulary {
    std::set<std::string> classes;
    std::set<std::string> identifiers;
    std::set<std::string> selectors;
};
// Class names, identifiers (when asked) and selectors written in a text.
// Lower-case identifiers count as selectors when `identifiers_as_selectors`.
Vocabulary extract_symbols_from_text(const SharedText& text, bool include_identifiers,
                                     bool identifiers_as_selectors);

}  // namespace morlix::lsp
