#pragma once
// What the language server reads out of one text, computed once per text.
//
// Texts are immutable and shared (SharedText), so the facts of a text are
// cached by its identity: a request over two thousand workspace files lexes
// only the texts it has not seen before.  The cache is cleared whole when it
// reaches kMaxEntries texts.
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "lsp/method_index.hpp"
#include "lsp/workspace.hpp"

namespace morlix::lsp {

struct TextFacts {
    bool lexed = false;                      // false when the text does not lex
    std::vector<MethodDefInfo> index;        // its method headers
    std::unordered_set<std::string> words;   // texts of identifiers, keywords and binary selectors
    // Completion vocabulary.
    std::set<std::string> classes;      // header classes and capitalised identifiers
    std::set<std::string> identifiers;  // other identifiers
    std::set<std::string> selectors;    // header selectors, keywords, binary selectors
};

inline constexpr std::size_t kMaxFactsEntries = 8192;

TextFacts compute_text_facts(const std::string& text);
std::shared_ptr<const TextFacts> facts_for(const SharedText& text);

}  // namespace morlix::lsp
