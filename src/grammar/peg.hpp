#pragma once
// The PEG matcher: recursive descent with ordered choice, greedy
// repetitions that never give back and no implicit skipping.  Recursion is
// bounded: an attempt that nests deeper than its depth limit fails as a
// whole.  The default limit suits a thread's ordinary stack; kDeepMaxDepth
// needs kDeepStackBytes of stack.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "grammar/grammar.hpp"
#include "grammar/parse_tree.hpp"

namespace morlix::grammar {

using RegexMap = std::unordered_map<std::string, Regex>;

class PegCompiler {
public:
    // Nesting of rule applications and items that one attempt may reach.
    static constexpr std::size_t kMaxDepth = 3000;
    static constexpr std::size_t kDeepMaxDepth = 20000;
    static constexpr std::size_t kDeepStackBytes = std::size_t{256} << 20;

    PegCompiler() = default;
    PegCompiler(Grammar grammar, RegexMap terminal_regexes, RegexMap inline_regexes);

    // The match of the start rule at the beginning of `text`, or nothing.
    std::optional<PrefixMatch> parse_prefix(std::string_view text, std::size_t max_depth = kMaxDepth) const;

    // Adds the anchored expressions of the inline patterns of `item`.
    static void collect_inline_regex_from_item(const RuleItem& item, RegexMap& cache);

    const Grammar& grammar() const { return grammar_; }

private:
    struct Step {
        std::size_t consumed;
        ParseTree node;
    };
    struct Attempt;
    std::optional<Step> parse_rule(Attempt& at, const Rule& rule, std::size_t pos) const;
    bool parse_sequence(Attempt& at, const Sequence& items, std::size_t pos, std::size_t& consumed,
                        std::vector<ParseTree>& nodes) const;
    std::optional<Step> parse_item(Attempt& at, const RuleItem& item, std::size_t pos) const;
    std::optional<Step> match_regex(const Regex& re, std::string name, std::string_view text, std::size_t pos) const;

    Grammar grammar_;
    RegexMap terminal_regexes_;
    RegexMap inline_regexes_;
    bool has_captures_ = false;  // else a match's tree needs no walk for captures
};

// True when some item of the grammar is a capture.
bool has_capture_items(const Grammar& g);

}  // namespace morlix::grammar
