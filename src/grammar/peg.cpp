#include "grammar/peg.hpp"

#include <fmt/format.h>


namespace morlix::grammar {

struct PegCompiler::Attempt {
    std::string_view text;
    std::size_t max_depth;
    std::size_t depth = 0;
    bool too_deep = false;
};

namespace {

struct DepthGuard {
    std::size_t& depth;
    explicit DepthGuard(std::size_t& d) : depth(++d) {}
    ~DepthGuard() { --depth; }
};

}  // namespace

namespace {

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

PegCompiler::PegCompiler(Grammar grammar, RegexMap terminal_regexes, RegexMap inline_regexes)
    : grammar_(std::move(grammar)),
      terminal_regexes_(std::move(terminal_regexes)),
      inline_regexes_(std::move(inline_regexes)),
      has_captures_(has_capture_items(grammar_)) {}

std::optional<PrefixMatch> PegCompiler::parse_prefix(std::string_view text, std::size_t max_depth) const {
    if (!grammar_.start || grammar_.rules.empty()) return std::nullopt;
    auto it = grammar_.rules.find(*grammar_.start);
    if (it == grammar_.rules.end()) return std::nullopt;
    Attempt at{text, max_depth};
    auto step = parse_rule(at, it->second, 0);
    if (!step || at.too_deep) return std::nullopt;
    PrefixMatch m;
    if (has_captures_) step->node.collect_captures(m.spans);
    m.length = step->consumed;
    m.tree = std::move(step->node);
    return m;
}

std::optional<PegCompiler::Step> PegCompiler::parse_rule(Attempt& at, const Rule& rule, std::size_t pos) const {
    DepthGuard guard(at.depth);
    if (at.depth > at.max_depth) at.too_deep = true;
    if (at.too_deep) return std::nullopt;
    for (const Sequence& alt : rule.alternatives) {
        std::size_t consumed = 0;
        std::vector<ParseTree> nodes;
        if (parse_sequence(at, alt, pos, consumed, nodes)) {
            return Step{consumed, ParseTree::non_terminal(rule.name, std::move(nodes), pos, pos + consumed)};
        }
        if (at.too_deep) return std::nullopt;
    }
    return std::nullopt;
}

bool PegCompiler::parse_sequence(Attempt& at, const Sequence& items, std::size_t pos, std::size_t& consumed,
                                 std::vector<ParseTree>& nodes) const {
    std::size_t p = pos;
    nodes.reserve(items.size());
    for (const RuleItem& item : items) {
        auto step = parse_item(at, item, p);
        if (!step) return false;
        p += step->consumed;
        nodes.push_back(std::move(step->node));
    }
    consumed = p - pos;
    return true;
}

std::optional<PegCompiler::Step> PegCompiler::match_regex(const Regex& re, std::string name, std::string_view text,
                                                          std::size_t pos) const {
    auto m = re.find(text.substr(pos));
    if (!m || m->first != 0) return std::nullopt;
    std::size_t b = m->second;
    return Step{b, ParseTree::terminal(std::move(name), std::string(text.substr(pos, b)), pos, pos + b)};
}

std::optional<PegCompiler::Step> PegCompiler::parse_item(Attempt& at, const RuleItem& item, std::size_t pos) const {
    if (pos > at.text.size() || at.too_deep) return std::nullopt;
    DepthGuard guard(at.depth);
    if (at.depth > at.max_depth) {
        at.too_deep = true;
        return std::nullopt;
    }
    using K = RuleItem::Kind;
    switch (item.kind) {
        case K::RuleRef: {
            auto it = grammar_.rules.find(item.text);
            if (it == grammar_.rules.end()) return std::nullopt;
            return parse_rule(at, it->second, pos);
        }
        case K::TerminalRef: {
            auto it = terminal_regexes_.find(item.text);
            if (it == terminal_regexes_.end()) return std::nullopt;
            return match_regex(it->second, item.text, at.text, pos);
        }
        case K::Literal: {
            if (at.text.substr(pos).starts_with(item.text)) {
                std::size_t n = item.text.size();
                return Step{n, ParseTree::terminal(fmt::format("\"{}\"", item.text), item.text, pos, pos + n)};
            }
            return std::nullopt;
        }
        case K::Regex: {
            auto it = inline_regexes_.find(item.regex->source());
            if (it == inline_regexes_.end()) return std::nullopt;
            return match_regex(it->second, fmt::format("/{}/", item.regex->source()), at.text, pos);
        }
        case K::Capture: {
            auto step = parse_item(at, *item.item, pos);
            if (!step) return std::nullopt;
            std::size_t n = step->consumed;
            return Step{n, ParseTree::capture(item.text, std::move(step->node), pos, pos + n)};
        }
        case K::Optional: {
            auto step = parse_item(at, *item.item, pos);
            if (step) return step;
            if (at.too_deep) return std::nullopt;
            return Step{0, ParseTree::non_terminal("?", {}, pos, pos)};
        }
        case K::Star:
        case K::Plus: {
            std::vector<ParseTree> nodes;
            std::size_t p = pos;
            for (;;) {
                auto step = parse_item(at, *item.item, p);
                if (!step || step->consumed == 0) break;
                p += step->consumed;
                nodes.push_back(std::move(step->node));
            }
            if (at.too_deep) return std::nullopt;
            if (item.kind == K::Plus && nodes.empty()) return std::nullopt;
            return Step{p - pos, ParseTree::non_terminal(item.kind == K::Star ? "*" : "+", std::move(nodes), pos, p)};
        }
        case K::Group: {
            std::size_t consumed = 0;
            std::vector<ParseTree> nodes;
            if (!parse_sequence(at, item.items, pos, consumed, nodes)) return std::nullopt;
            return Step{consumed, ParseTree::non_terminal("group", std::move(nodes), pos, pos + consumed)};
        }
    }
    return std::nullopt;
}

void PegCompiler::collect_inline_regex_from_item(const RuleItem& item, RegexMap& cache) {
    const RuleItem* it = &item;
    while (it->kind == RuleItem::Kind::Capture || it->kind == RuleItem::Kind::Optional ||
           it->kind == RuleItem::Kind::Star || it->kind == RuleItem::Kind::Plus) {
        it = it->item.get();
    }
    if (it->kind == RuleItem::Kind::Regex) {
        const std::string& p = it->regex->source();
        if (cache.contains(p)) return;
        if (auto re = Regex::compile_anchored(p)) cache.emplace(p, std::move(*re));
    } else if (it->kind == RuleItem::Kind::Group) {
        for (const RuleItem& sub : it->items) collect_inline_regex_from_item(sub, cache);
    }
}

}  // namespace morlix::grammar
