#pragma once
// What the language server reads out of one text, computed once per text.
//
// Texts are immutable and shared (SharedText), so the facts of a text are
// cached by its identity: a request over ten thousand workspace files lexes
// only the texts it has not seen before.  The cache holds the facts of every
// text still alive (held by the open documents, the workspace cache or a
// request), so it is as large as the workspace and a walk over all of it
// never evicts what the next walk needs; the entries of texts that are gone
// (edited documents, files read again) are dropped whenever the cache has
// doubled since the last such sweep.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lsp/method_index.hpp"
#include "lsp/workspace.hpp"

namespace morlix::lsp {

struct TextFacts {
    bool lexed = false;                      // false when the text does not lex
    std::vector<MethodDefInfo> index;        // its method headers
    std::optional<LineIndex> lines;          // of the text, which outlives every use of its facts

    // Uses of each selector (sends and headers), in text order; built on
    // first demand by use_index.
    using UseMap = std::unordered_map<std::string, std::vector<SelectorUse>>;
    mutable std::once_flag uses_once;
    mutable UseMap uses;
    // Completion vocabulary.
    std::set<std::string> classes;      // header classes and capitalised identifiers
    std::set<std::string> identifiers;  // other identifiers
    std::set<std::string> selectors;    // header selectors, keywords, binary selectors
};

std::shared_ptr<const TextFacts> make_text_facts(const std::string& text);
std::shared_ptr<const TextFacts> facts_for(const SharedText& text);
// The use index of the text that `facts` were made from.
const TextFacts::UseMap& use_index(const TextFacts& facts, const std::string& text);

}  // namespace morlix::lsp
