/*
 * Translates a grammar into the numbered tables of a PegProgram and starts matches on them. The
 * compiler's constructor runs the builder once, and the finished program is then shared read-only,
 * while each prefix parse gets its own budget and matcher. Inline patterns have to be collected
 * into a map before construction, because the builder looks them up by source text and compiles
 * nothing itself. A reference it can't resolve becomes an item that fails when matched, not an
 * error.
 */
#include "grammar/peg.hpp"

#include <fmt/format.h>

namespace morlix::grammar {

namespace {

// Looks through both ways an item can nest: the single inner item of a wrapper and the item list
// of a group.
bool item_has_capture(const RuleItem& item) {
    if (item.kind == RuleItem::Kind::Capture) return true;
    if (item.item && item_has_capture(*item.item)) return true;
    for (const RuleItem& sub : item.items) {
        if (item_has_capture(sub)) return true;
    }
    return false;
}

}  // namespace

bool has_capture_items(const Grammar& g) {
    for (const auto& [name, rule] : g.rules) {
        for (const Sequence& alt : rule.alternatives) {
            for (const RuleItem& item : alt) {
                if (item_has_capture(item)) return true;
            }
        }
    }
    return false;
}

namespace {

// Resolves a grammar into a PegProgram.  Items nest as deep as the reader
// allows (a few hundred levels), which bounds the recursion here.
class ProgramBuilder {
public:
    ProgramBuilder(const Grammar& g, const RegexMap& terminals, const RegexMap& inlines, PegProgram& out)
        : g_(g), terminals_(terminals), inlines_(inlines), p_(out) {}

    // Works in two passes: every rule has its number before any body is translated, so recursive
    // references and references to rules visited later resolve. In a single pass those would turn
    // into Op::Never.
    void build() {
        for (const auto& [name, rule] : g_.rules) {
            rule_index_.emplace(name, static_cast<uint32_t>(p_.rules.size()));
            p_.rules.push_back(PegProgram::Rule{this->name(name), {}});
        }
        for (const auto& [name, rule] : g_.rules) {
            const uint32_t r = rule_index_.at(name);
            for (const Sequence& alt : rule.alternatives) {
                const uint32_t seq = sequence(alt);
                // Alternatives keep the grammar's order, which is the order the matcher tries them
                // in.
                p_.rules[r].alternatives.push_back(seq);
            }
        }
        // Without a start rule, or with a name that matches no rule, `start` stays kNone and
        // match_at answers nothing.
        if (g_.start) {
            auto it = rule_index_.find(*g_.start);
            if (it != rule_index_.end()) p_.start = it->second;
        }
        p_.has_captures = has_capture_items(g_);
    }

private:
    // The numbers are gathered in a local list because nested groups append to p_.sequences
    // meanwhile. For "a" ("b" "c") the literals become items 0, 1 and 2, the group's sequence is
    // 0, the group is item 3, and the outer sequence is 1, holding 0 and 3.
    uint32_t sequence(const Sequence& items) {
        std::vector<uint32_t> seq;
        seq.reserve(items.size());
        for (const RuleItem& item : items) seq.push_back(this->item(item));
        p_.sequences.push_back(std::move(seq));
        return static_cast<uint32_t>(p_.sequences.size() - 1);
    }
    uint32_t name(std::string text) {
        // The size before the push is the index the new name will get; a known name keeps its old
        // number and adds nothing.
        auto [it, fresh] = name_index_.try_emplace(text, static_cast<uint32_t>(p_.names.size()));
        if (fresh) p_.names.push_back(std::move(text));
        return it->second;
    }
    // The expression `re`, stored once under `key`.
    void regex(const std::string& key, const Regex& re, PegProgram::Item& out) {
        auto [it, fresh] = regex_index_.try_emplace(key, static_cast<uint32_t>(p_.regexes.size()));
        if (fresh) p_.regexes.push_back(re);
        out.scan = it->second;
        // The address stays valid as more expressions are added, since appending to a deque
        // doesn't move its elements.
        out.regex = &p_.regexes[it->second];
    }
    uint32_t add(PegProgram::Item item) {
        p_.items.push_back(std::move(item));
        return static_cast<uint32_t>(p_.items.size() - 1);
    }
    uint32_t item(const RuleItem& item) {
        using K = RuleItem::Kind;
        using Op = PegProgram::Op;
        // Starts as Op::Never; a rule, terminal or pattern that isn't found leaves it that way.
        PegProgram::Item out;
        switch (item.kind) {
            case K::RuleRef: {
                auto it = rule_index_.find(item.text);
                if (it != rule_index_.end()) {
                    out.op = Op::Rule;
                    out.arg = it->second;
                }
                break;
            }
            case K::TerminalRef: {
                auto it = terminals_.find(item.text);
                if (it != terminals_.end()) {
                    out.op = Op::Regex;
                    // The key prefixes keep a terminal apart from an inline pattern whose source
                    // equals the terminal's name.
                    regex("terminal " + item.text, it->second, out);
                    out.name = name(item.text);
                }
                break;
            }
            case K::Literal:
                out.op = Op::Literal;
                out.literal = item.text;
                // The quotes are part of the node name, so the literal a is reported as "a" and
                // can't be confused with a rule called a.
                out.name = name(fmt::format("\"{}\"", item.text));
                break;
            case K::Regex: {
                auto it = inlines_.find(item.regex->source());
                if (it != inlines_.end()) {
                    out.op = Op::Regex;
                    regex("inline " + item.regex->source(), it->second, out);
                    out.name = name(fmt::format("/{}/", item.regex->source()));
                }
                break;
            }
            case K::Capture:
                out.op = Op::Capture;
                out.name = name(item.text);
                out.arg = this->item(*item.item);
                break;
            case K::Optional:
                out.op = Op::Optional;
                out.name = name("?");
                out.arg = this->item(*item.item);
                break;
            case K::Star:
            case K::Plus:
                out.op = item.kind == K::Star ? Op::Star : Op::Plus;
                out.name = name(item.kind == K::Star ? "*" : "+");
                out.arg = this->item(*item.item);
                break;
            case K::Group:
                out.op = Op::Group;
                out.name = name("group");
                out.arg = sequence(item.items);
                break;
        }
        // Added after its inner items, so an item's number is higher than those of the items
        // nested in it.
        return add(std::move(out));
    }

    const Grammar& g_;
    const RegexMap& terminals_;
    const RegexMap& inlines_;
    PegProgram& p_;
    std::unordered_map<std::string, uint32_t> rule_index_;
    std::unordered_map<std::string, uint32_t> name_index_;
    std::unordered_map<std::string, uint32_t> regex_index_;
};

}  // namespace

PegCompiler::PegCompiler(Grammar grammar, RegexMap terminal_regexes, RegexMap inline_regexes)
    : grammar_(std::move(grammar)),
      terminal_regexes_(std::move(terminal_regexes)),
      inline_regexes_(std::move(inline_regexes)) {
    // Filled in place and handed over by pointer: its items point into its own `regexes`, so a
    // copied PegProgram would still refer to the first one's expressions.
    auto program = std::make_shared<PegProgram>();
    ProgramBuilder(grammar_, terminal_regexes_, inline_regexes_, *program).build();
    program_ = std::move(program);
}

std::optional<PrefixMatch> PegCompiler::parse_prefix(std::string_view text) const {
    WorkBudget budget = WorkBudget::for_text(text.size());
    return PegMatcher(*program_, text, budget).match_at(0);
}

void PegCompiler::collect_inline_regex_from_item(const RuleItem& item, RegexMap& cache) {
    const RuleItem* it = &item;
    // Wrappers are peeled off in a loop and groups recurse, so ("x" /[0-9]+/)* reaches the pattern
    // through the star and then the group. Rule references aren't followed; the items of other
    // rules need their own calls.
    while (it->kind == RuleItem::Kind::Capture || it->kind == RuleItem::Kind::Optional ||
           it->kind == RuleItem::Kind::Star || it->kind == RuleItem::Kind::Plus) {
        it = it->item.get();
    }
    if (it->kind == RuleItem::Kind::Regex) {
        const std::string& p = it->regex->source();
        if (cache.contains(p)) return;
        // A pattern that doesn't compile is left out of the cache without an error, and a program
        // built from that cache gets Op::Never for it.
        if (auto re = Regex::compile_anchored(p)) cache.emplace(p, std::move(*re));
    } else if (it->kind == RuleItem::Kind::Group) {
        for (const RuleItem& sub : it->items) collect_inline_regex_from_item(sub, cache);
    }
}

}  // namespace morlix::grammar
