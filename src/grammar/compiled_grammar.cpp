/*
 * Builds both matching engines from one grammar and picks the one that prefix matching uses. Left
 * recursion is found by following the first rule reference of each alternative, and finding it
 * selects Earley even if the grammar does not ask for it. The constructor keeps the grammar as
 * read, gives the PEG compiler a clone and the Earley compiler a normalized copy.
 */
#include "grammar/compiled_grammar.hpp"

#include <unordered_set>

namespace morlix {

namespace grammar {

const std::string* get_first_rule_ref(const Sequence& items) {
    if (items.empty()) return nullptr;
    const RuleItem& first = items.front();
    switch (first.kind) {
        case RuleItem::Kind::RuleRef: return &first.text;
        case RuleItem::Kind::Capture:
        case RuleItem::Kind::Optional:
        case RuleItem::Kind::Star:
        case RuleItem::Kind::Plus:
            return first.item->kind == RuleItem::Kind::RuleRef ? &first.item->text : nullptr;
        case RuleItem::Kind::Group: return get_first_rule_ref(first.items);
        default: return nullptr;
    }
}

// The graph holds views into the names stored in `g`, so nothing is copied. Each rule gets its own
// depth-first search; with A starting with B and B with A, the search from A pops A, B, then A
// again and answers true.
bool has_left_recursion(const Grammar& g) {
    std::unordered_map<std::string_view, std::vector<std::string_view>> graph;
    for (const auto& [name, rule] : g.rules) {
        auto& edges = graph[name];
        for (const Sequence& alt : rule.alternatives) {
            if (const std::string* r = get_first_rule_ref(alt)) edges.push_back(*r);
        }
    }
    for (const auto& [name, rule] : g.rules) {
        std::vector<std::string_view> stack{name};
        std::unordered_set<std::string_view> visited;
        while (!stack.empty()) {
            std::string_view n = stack.back();
            stack.pop_back();
            // The start name is popped first while `visited` is still empty, so only a later
            // return to it counts as a cycle.
            if (n == name && !visited.empty()) return true;
            // Expanding each name once ends the search even on cycles that do not include the
            // start rule.
            if (!visited.insert(n).second) continue;
            auto it = graph.find(n);
            if (it == graph.end()) continue;
            for (std::string_view e : it->second) stack.push_back(e);
        }
    }
    return false;
}

}  // namespace grammar

using namespace grammar;

namespace {

RegexMap terminal_map(const Grammar& g) {
    RegexMap out;
    for (const auto& [name, term] : g.terminals) {
        if (auto re = Regex::compile_anchored(term.expression.source())) out.emplace(name, std::move(*re));
    }
    return out;
}

}  // namespace

CompiledGrammar::CompiledGrammar(Grammar g) : grammar(std::move(g)) {
    // The parameter `g` has been moved from, so everything from here on reads the member
    // `grammar`.
    earley_chosen = grammar.use_earley.value_or(false) || has_left_recursion(grammar);
    RegexMap inline_regexes;
    for (const auto& [name, rule] : grammar.rules) {
        for (const Sequence& alt : rule.alternatives) {
            for (const RuleItem& item : alt) PegCompiler::collect_inline_regex_from_item(item, inline_regexes);
        }
    }
    peg = PegCompiler(grammar.clone(), terminal_map(grammar), std::move(inline_regexes));
    NormGrammar norm;
    norm.start = grammar.start;
    norm.terminal_regexes = terminal_map(grammar);
    for (const auto& [name, rule] : grammar.rules) {
        NormRule out{name, {}};
        for (const Sequence& alt : rule.alternatives) {
            NormSequence seq;
            for (const RuleItem& item : alt) seq.push_back(norm.normalize_item(item));
            out.alternatives.push_back(std::move(seq));
        }
        norm.rules.insert_or_assign(name, std::move(out));
    }
    earley = EarleyCompiler(std::move(norm));
    if (grammar.ignore) ignore_anchored = Regex::compile_anchored(grammar.ignore->source());
}

std::optional<PrefixMatch> CompiledGrammar::parse_prefix(std::string_view text) const {
    // An engine is always ready here, since the constructor builds both whatever the choice.
    return uses_earley() ? earley.parse_prefix(text) : peg.parse_prefix(text);
}

}  // namespace morlix
