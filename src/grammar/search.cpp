// The search of a compiled grammar over a text: candidate positions
// prefiltered by a literal that every match must begin with, or every
// position, skipping what the ignore pattern matches after a failed attempt.
// The search always moves forward: past a match, by at least one character
// after a failed attempt or an empty match.
#include "grammar/compiled_grammar.hpp"
#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix {

using namespace grammar;

namespace {

// Bounds the chain of rule references followed in search of a literal. Without it a left-recursive
// rule such as a: a "x" would recurse forever; giving up merely loses the prefilter.
constexpr int kMaxLiteralDepth = 10;

// The length in bytes of the character at pos, at least 1. It expects pos inside the text and at
// the start of a character: for é (C3 A9) it gives 2.
std::size_t char_len_at(std::string_view text, std::size_t pos) {
    std::size_t j = pos + 1;
    while (j < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[j]))) ++j;
    return j - pos;
}

// "foobar" and "food" give "foo". é (C3 A9) and è (C3 A8) share only the byte C3; the cut falls
// before a continuation byte, so n goes back to 0 and the answer is nothing.
std::optional<std::string> common_prefix(std::optional<std::string> a, const std::optional<std::string>& b) {
    if (!a || !b) return std::nullopt;
    std::size_t n = 0;
    while (n < a->size() && n < b->size() && (*a)[n] == (*b)[n]) ++n;
    // Never cut a character in two.
    while (n > 0 && n < a->size() && utf8::is_continuation(static_cast<unsigned char>((*a)[n]))) --n;
    a->resize(n);
    if (a->empty()) return std::nullopt;
    return a;
}

// Nothing as an answer means that no literal is known to begin every match, and the search then
// tries each position. When unsure, these methods must answer nothing: a wrong literal would make
// the search miss matches.
struct PrefixFinder {
    const Grammar& g;

    std::optional<std::string> of_rule(const std::string& name, int depth) const {
        if (depth > kMaxLiteralDepth) return std::nullopt;
        auto it = g.rules.find(name);
        if (it == g.rules.end() || it->second.alternatives.empty()) return std::nullopt;
        std::optional<std::string> common;
        // A separate flag is needed because an empty common already means that some alternative
        // has no fixed beginning.
        bool first = true;
        for (const Sequence& alt : it->second.alternatives) {
            auto p = of_sequence(alt, depth);
            common = first ? p : common_prefix(std::move(common), p);
            first = false;
            if (!common) return std::nullopt;
        }
        return common;
    }
    std::optional<std::string> of_sequence(const Sequence& seq, int depth) const {
        if (seq.empty()) return std::nullopt;
        return of_item(seq.front(), depth);
    }
    std::optional<std::string> of_item(const RuleItem& item, int depth) const {
        switch (item.kind) {
            case RuleItem::Kind::Literal:
                if (item.text.empty()) return std::nullopt;
                return item.text;
            case RuleItem::Kind::RuleRef: return of_rule(item.text, depth + 1);
            case RuleItem::Kind::Capture:
            // Plus needs at least one round, so it begins as its item does. Optional and Star can
            // match nothing and fall to the default.
            case RuleItem::Kind::Plus: return of_item(*item.item, depth);
            case RuleItem::Kind::Group: return of_sequence(item.items, depth);
            default: return std::nullopt;
        }
    }
};

// The matcher's spans count from the start of the match, so s is added: with s = 10, a span of 2
// to 5 becomes bytes 12 to 15 of the text.
Match build_match(std::string_view text, std::size_t s, PrefixMatch pm) {
    Match m;
    for (auto& [name, span] : pm.spans) {
        m.captures.emplace(name, CapturedSpan{std::string(text.substr(s + span.first, span.second - span.first)),
                                              s + span.first, s + span.second});
    }
    m.text = std::string(text.substr(s, pm.length));
    m.start = s;
    m.end = s + pm.length;
    m.tree = std::move(pm.tree);
    return m;
}

}  // namespace

std::optional<std::string> CompiledGrammar::get_first_literal_recursive(const std::string& rule, int depth) const {
    if (grammar.rules.empty()) return std::nullopt;
    return PrefixFinder{grammar}.of_rule(rule, depth);
}

// Empty or invalid UTF-8 text gives no matches. The rule name only selects the prefilter literal;
// neither matcher receives it, so it has to name the rule they were built to start from.
std::vector<Match> CompiledGrammar::find_all_rule(std::string_view text, const std::string& rule) const {
    std::vector<Match> out;
    if (text.empty() || !utf8::is_valid(text)) return out;
    // One budget for the whole search; the PEG matcher's remembered results
    // serve every attempt.
    WorkBudget budget = WorkBudget::for_text(text.size());
    std::optional<PegMatcher> peg_matcher;
    if (!uses_earley()) peg_matcher.emplace(peg.program(), text, budget);
    auto attempt = [&](std::size_t at) {
        // Each attempt costs a step of its own, so positions that fail at once still count.
        // WorkLimitExceeded is not caught here and discards the matches collected so far.
        budget.spend(1);
        return peg_matcher ? peg_matcher->match_at(at) : earley.parse_prefix(text.substr(at), budget);
    };
    if (auto lit = get_first_literal_recursive(rule, 0)) {
        std::size_t m = 0;
        while (m < text.size()) {
            std::size_t p = text.find(*lit, m);
            if (p == std::string_view::npos) break;
            auto pm = attempt(p);
            if (!pm) {
                m = p + char_len_at(text, p);
                continue;
            }
            // Read before pm is moved into build_match.
            std::size_t n = pm->length;
            out.push_back(build_match(text, p, std::move(*pm)));
            m = p + (n > 0 ? n : char_len_at(text, p));
        }
        return out;
    }
    const std::optional<Regex>& ignore = ignore_anchored;
    std::size_t l = 0;
    while (l < text.size()) {
        auto pm = attempt(l);
        if (pm) {
            std::size_t n = pm->length;
            out.push_back(build_match(text, l, std::move(*pm)));
            l += n > 0 ? n : char_len_at(text, l);
            continue;
        }
        std::size_t skip = 1;
        if (ignore) {
            // Only an ignore match that begins right here counts. Positions inside the ignored run
            // are not tried: three ignored spaces at 4 move the search to 7.
            if (auto im = ignore->find(text.substr(l)); im && im->first == 0) skip = std::max<std::size_t>(im->second, 1);
        }
        // Keeps l at the start of a character even when the ignore pattern matched nothing: at é
        // the skip of 1 is raised to 2.
        l += std::max(skip, char_len_at(text, l));
    }
    return out;
}

}  // namespace morlix
