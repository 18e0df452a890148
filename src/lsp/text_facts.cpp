/*
 * Lexes a text and keeps what the server needs from it, keyed by the address of the shared text.
 * Callers of facts_for get the stored facts, or on a miss facts that are built and stored for the
 * next caller. The use index is left out of that step and is built by use_index when first asked
 * for.
 */
#include "lsp/text_facts.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace morlix::lsp {

namespace {

using K = TokenKind::Kind;

struct CacheEntry {
    std::weak_ptr<const std::string> text;
    std::shared_ptr<const TextFacts> facts;
};

std::mutex g_facts_mutex;
std::unordered_map<const std::string*, CacheEntry> g_facts;
std::size_t g_sweep_at = 64;  // the size at which gone texts are swept out

bool is_capital(const std::string& s) { return !s.empty() && s[0] >= 'A' && s[0] <= 'Z'; }

}  // namespace

std::shared_ptr<const TextFacts> make_text_facts(const std::string& text) {
    auto made = std::make_shared<TextFacts>();
    TextFacts& facts = *made;
    facts.lines.emplace(text);
    DocTokens lexed = lex_document(text);
    // A text that does not lex still has its line index, while lexed stays false and the rest
    // stays empty.
    if (!lexed.ok()) return made;
    facts.lexed = true;
    const std::vector<Token>& tokens = lexed.value();
    facts.index = build_method_def_index(tokens);
    for (const MethodDefInfo& r : facts.index) {
        facts.classes.insert(r.class_name);
        facts.selectors.insert(r.selector);
    }
    // Distinct words first (hashing), then the few of them into sorted sets.
    std::unordered_set<std::string_view> classes, identifiers, selectors;
    for (const Token& t : tokens) {
        switch (t.kind.kind) {
            case K::Identifier:
                (is_capital(t.kind.text) ? classes : identifiers).insert(t.kind.text);
                break;
            case K::Keyword:
            case K::BinarySelector:
                selectors.insert(t.kind.text);
                break;
            default:
                break;
        }
    }
    facts.classes.insert(classes.begin(), classes.end());
    facts.identifiers.insert(identifiers.begin(), identifiers.end());
    facts.selectors.insert(selectors.begin(), selectors.end());
    return made;
}

const TextFacts::UseMap& use_index(const TextFacts& facts, const std::string& text) {
    // Threads share the const facts, so call_once lets one of them fill the mutable map while the
    // others wait.
    std::call_once(facts.uses_once, [&] {
        if (!facts.lexed) return;
        DocTokens lexed = lex_document(text);
        if (!lexed.ok()) return;
        for_each_selector_use(lexed.value(),
                              [&](const std::string& sel, const SelectorUse& u) { facts.uses[sel].push_back(u); });
        for (auto& [sel, list] : facts.uses) {
            std::sort(list.begin(), list.end(),
                      [](const SelectorUse& a, const SelectorUse& b) { return a.span.start < b.span.start; });
        }
    });
    return facts.uses;
}

// The text must not be null, since a miss reads it.
std::shared_ptr<const TextFacts> facts_for(const SharedText& text) {
    {
        std::lock_guard lock(g_facts_mutex);
        const auto it = g_facts.find(text.get());
        // An expired entry can linger until a sweep, so the address counts only if the weak
        // pointer still leads to this text.
        if (it != g_facts.end() && it->second.text.lock() == text) return it->second.facts;
    }
    // Built outside the lock so that lexing blocks no other lookup; two threads may both build the
    // facts, and the later store stays.
    auto facts = make_text_facts(*text);
    std::lock_guard lock(g_facts_mutex);
    if (g_facts.size() >= g_sweep_at) {
        std::erase_if(g_facts, [](const auto& e) { return e.second.text.expired(); });
        // If 64 entries shrink to 40, the next sweep comes at 80; if they shrink to 10, it comes
        // at 64 again.
        g_sweep_at = std::max<std::size_t>(64, 2 * g_facts.size());
    }
    g_facts[text.get()] = CacheEntry{text, facts};
    return facts;
}

}  // namespace morlix::lsp
