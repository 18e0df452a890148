#include "lsp/text_facts.hpp"

#include <mutex>
#include <unordered_map>

namespace morlix::lsp {

namespace {

using K = TokenKind::Kind;

struct CacheEntry {
    std::weak_ptr<const std::string> text;
    std::shared_ptr<const TextFacts> facts;
};

std::mutex g_facts_mutex;
std::unordered_map<const std::string*, CacheEntry> g_facts;

bool is_capital(const std::string& s) { return !s.empty() && s[0] >= 'A' && s[0] <= 'Z'; }

}  // namespace

TextFacts compute_text_facts(const std::string& text) {
    TextFacts facts;
    DocTokens lexed = lex_document(text);
    if (!lexed.ok()) return facts;
    facts.lexed = true;
    const std::vector<Token>& tokens = lexed.value();
    facts.index = build_method_def_index(tokens);
    for (const MethodDefInfo& r : facts.index) {
        facts.classes.insert(r.class_name);
        facts.selectors.insert(r.selector);
    }
    for (const Token& t : tokens) {
        switch (t.kind.kind) {
            case K::Identifier:
                facts.words.insert(t.kind.text);
                if (is_capital(t.kind.text)) {
                    facts.classes.insert(t.kind.text);
                } else {
                    facts.identifiers.insert(t.kind.text);
                }
                break;
            case K::Keyword:
            case K::BinarySelector:
                facts.words.insert(t.kind.text);
                facts.selectors.insert(t.kind.text);
                break;
            default:
                break;
        }
    }
    return facts;
}

std::shared_ptr<const TextFacts> facts_for(const SharedText& text) {
    {
        std::lock_guard lock(g_facts_mutex);
        const auto it = g_facts.find(text.get());
        if (it != g_facts.end() && it->second.text.lock() == text) return it->second.facts;
    }
    auto facts = std::make_shared<const TextFacts>(compute_text_facts(*text));
    std::lock_guard lock(g_facts_mutex);
    if (g_facts.size() >= kMaxFactsEntries) {
        g_facts.clear();
    } else if (g_facts.size() % 64 == 63) {
        // Drop the facts of texts that are gone (edited documents).
        std::erase_if(g_facts, [](const auto& e) { return e.second.text.expired(); });
    }
    g_facts[text.get()] = CacheEntry{text, facts};
    return facts;
}

}  // namespace morlix::lsp
