/*
 * Builds the completion list for a cursor position. The word before the cursor becomes a prefix,
 * which picks matching names from the fact sets of the request's own text and of each workspace
 * text; these are appended to the fixed default items. A last pass over that list drops repeated
 * labels and whatever does not begin with the prefix. A null or empty text skips all this and
 * yields the defaults unfiltered.
 */
#include "lsp/completion.hpp"

#include <unordered_set>

#include <set>

#include "lsp/text_facts.hpp"

namespace morlix::lsp {

namespace {

// The colon counts as part of a word, so a half-typed keyword selector such as "at:pu" is matched
// as a whole against "at:put:".
bool is_prefix_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

CompletionItem class_item(std::string name) {
    // Braced initialisers run left to right, so the label is copied from name before the insert
    // text takes it by move.
    CompletionItem item{name, CompletionKind::Class, std::move(name), false};
    return item;
}

CompletionItem method_item(std::string selector) {
    SnippetText s = snippet_for_selector(selector);
    return {std::move(selector), CompletionKind::Method, std::move(s.text), s.snippet};
}

}  // namespace

SnippetText snippet_for_selector(std::string_view selector) {
    const auto parts = keyword_parts_from_selector(selector);
    if (parts.empty()) return {std::string(selector), false};
    std::string text;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        if (n > 0) text += ' ';
        text += parts[n];
        // Placeholders count from 1, since ${0} means the final cursor position in LSP snippets.
        text += " ${" + std::to_string(n + 1) + "}";
    }
    return {std::move(text), true};
}

std::vector<CompletionItem> default_completion_items() {
    static constexpr const char* kClasses[] = {"Object", "File",   "Json",    "Yaml",   "Toml",
                                               "Csv",    "Sqlite", "Http",    "DateTime", "Process",
                                               "Base64", "Sha2",   "Stdin"};
    static constexpr const char* kSelectors[] = {
        "printNl",   "read:",  "write:content:", "glob:",   "parse:",           "open:",
        "open:do:",  "execute:", "execute:with:", "queryScalar:", "queryScalar:with:", "get:",
        "now",       "asRfc3339", "format:",     "output:args:", "run:args:",      "encode:",
        "decode:",   "sha256:", "readAll",       "matchesRegex:", "collect:",      "do:",
        "to:do:",    "ifTrue:ifFalse:", "size",  "at:",     "at:put:"};
    std::vector<CompletionItem> items;
    items.reserve(std::size(kClasses) + std::size(kSelectors));
    for (const char* c : kClasses) items.push_back(class_item(c));
    for (const char* s : kSelectors) items.push_back(method_item(s));
    return items;
}

std::string_view typed_prefix(std::string_view text, std::size_t offset) {
    // An offset past the end is clamped. With "x at:pu" and offset 7 the scan walks back to 2 and
    // returns "at:pu"; directly after a space it returns an empty view. The view points into text.
    std::size_t start = std::min(offset, text.size());
    const std::size_t end = start;
    while (start > 0 && is_prefix_char(text[start - 1])) --start;
    return text.substr(start, end - start);
}

std::vector<CompletionItem> completion_items(const SharedText& text, Position pos, const TextList& texts) {
    std::vector<CompletionItem> items = default_completion_items();
    if (!text || text->empty()) return items;
    const std::size_t offset = byte_offset_at_position(*text, pos.line, pos.character);
    const std::string_view prefix = typed_prefix(*text, offset);
    // A capital first letter is taken to mean a class name, so "Da" gathers neither identifiers
    // nor selectors.
    const bool class_only = !prefix.empty() && prefix[0] >= 'A' && prefix[0] <= 'Z';

    // Only words that begin with the prefix can survive, so each sorted set
    // of the vocabulary is read from the prefix on.
    std::set<std::string> classes, identifiers, selectors;
    auto gather = [&](const std::set<std::string>& from, std::set<std::string>& into) {
        // In sorted order the matches form one run starting at lower_bound, and the first word
        // without the prefix ends it. An empty prefix takes the whole set.
        for (auto it = from.lower_bound(std::string(prefix)); it != from.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
            into.insert(*it);
        }
    };
    const auto own = facts_for(text);
    gather(own->classes, classes);
    if (!class_only) {
        gather(own->identifiers, identifiers);
        gather(own->selectors, selectors);
        gather(own->identifiers, selectors);
    }
    for (const DocText& doc : texts) {
        const auto facts = facts_for(doc.text);
        gather(facts->classes, classes);
        if (!class_only) gather(facts->selectors, selectors);
    }
    for (const std::string& c : classes) items.push_back(class_item(c));
    for (const std::string& v : identifiers) items.push_back({v, CompletionKind::Variable, v, false});
    for (const std::string& s : selectors) items.push_back(method_item(s));

    // The first item of a label wins: defaults, then classes, identifiers
    // and selectors.
    std::vector<CompletionItem> out;
    // The views point into the labels in items, which must not grow or change while seen is in
    // use.
    std::unordered_set<std::string_view> seen;
    for (const CompletionItem& item : items) {
        if (!seen.insert(item.label).second) continue;
        if (!prefix.empty() && item.label.compare(0, prefix.size(), prefix) != 0) continue;
        if (class_only && item.kind != CompletionKind::Class) continue;
        out.push_back(item);
    }
    return out;
}

}  // namespace morlix::lsp
