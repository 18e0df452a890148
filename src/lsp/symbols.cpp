/*
 * Turns what facts_for knows about a text into outlines, search results and completion words.
 * Positions come from a LineIndex built over the same text whose spans are converted. Nothing is
 * kept here between calls; the lexing work is shared through the facts cache.
 */
#include "lsp/symbols.hpp"

#include "lsp/text_facts.hpp"

namespace morlix::lsp {

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Only the bytes A to Z change, so multi-byte UTF-8 sequences pass through untouched.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::string symbol_name(std::string_view class_name, std::string_view selector) {
    std::string name(class_name);
    name += " >> ";
    name += selector;
    return name;
}

std::vector<DocumentSymbolInfo> document_symbols(const SharedText& text) {
    std::vector<DocumentSymbolInfo> out;
    if (!text || text->empty()) return out;
    const auto facts = facts_for(text);
    const LineIndex lines(*text);
    for (const MethodDefInfo& r : facts->index) {
        out.push_back({symbol_name(r.class_name, r.selector),
                       lines.range(r.definition_span.start, r.definition_span.end),
                       lines.range(r.selector_span.start, r.selector_span.end)});
    }
    return out;
}

std::vector<WorkspaceSymbolInfo> workspace_symbols(const TextList& texts, std::string_view query) {
    const std::string lowered = lower_ascii(query);
    std::vector<WorkspaceSymbolInfo> out;
    for (const DocText& doc : texts) {
        const auto facts = facts_for(doc.text);
        if (facts->index.empty()) continue;
        std::optional<LineIndex> lines;
        for (const MethodDefInfo& r : facts->index) {
            std::string name = symbol_name(r.class_name, r.selector);
            // The query may match across the separator: "Y >> AT" is lowered to "y >> at" and
            // finds "Array >> at:put:".
            if (!lowered.empty() && lower_ascii(name).find(lowered) == std::string::npos) continue;
            // The index is built at the first match, so a text without matches never pays for one.
            if (!lines) lines.emplace(*doc.text);
            out.push_back({std::move(name), doc.uri, lines->range(r.selector_span.start, r.selector_span.end)});
        }
    }
    return out;
}

Vocabulary extract_symbols_from_text(const SharedText& text, bool include_identifiers,
                                     bool identifiers_as_selectors) {
    Vocabulary v;
    if (!text) return v;
    const auto facts = facts_for(text);
    v.classes = facts->classes;
    v.selectors = facts->selectors;
    if (include_identifiers) v.identifiers = facts->identifiers;
    // These words join the selectors whether or not include_identifiers put them in the
    // identifiers set too.
    if (identifiers_as_selectors) v.selectors.insert(facts->identifiers.begin(), facts->identifiers.end());
    return v;
}

}  // namespace morlix::lsp
