#pragma once
// The PEG matcher: ordered choice, greedy repetitions that never give back
// and no implicit skipping.  It matches with an explicit stack (no native
// recursion, so any nesting the text has is matched whole) and remembers the
// result of every rule and repetition at every position (packrat), so one
// search takes time linear in its text for any grammar without left
// recursion.  A rule that reaches itself again at the same position (left
// recursion hidden behind an optional item, which compilation does not
// detect) fails there.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "grammar/grammar.hpp"
#include "grammar/parse_tree.hpp"
#include "grammar/work_budget.hpp"

namespace morlix::grammar {

using RegexMap = std::unordered_map<std::string, Regex>;

// A grammar resolved for matching: rules, sequences and items by number,
// node names made once, expressions looked up once.
struct PegProgram {
    enum class Op : uint8_t { Rule, Literal, Regex, Capture, Optional, Star, Plus, Group, Never };
    struct Item {
        Op op = Op::Never;
        uint32_t arg = 0;              // Rule: rule number; Group: sequence number; wrappers: inner item
        uint32_t name = 0;             // node name in `names` (terminal, literal, pattern, capture, "?", ...)
        const Regex* regex = nullptr;  // Regex (terminal references included): regexes[scan]
        uint32_t scan = 0;
        std::string literal;           // Literal
    };
    struct Rule {
        uint32_t name = 0;                   // in `names`
        std::vector<uint32_t> alternatives;  // sequence numbers
    };
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    std::vector<Rule> rules;
    std::vector<std::vector<uint32_t>> sequences;  // item numbers
    std::vector<Item> items;
    uint32_t start = kNone;
    bool has_captures = false;
    std::vector<std::string> names;  // node names, each once
    std::deque<Regex> regexes;       // each expression once: stable storage for Item::regex
};

class PegCompiler {
public:
    PegCompiler() = default;
    PegCompiler(Grammar grammar, RegexMap terminal_regexes, RegexMap inline_regexes);

    // The match of the start rule at the beginning of `text`, or nothing;
    // throws WorkLimitExceeded when the match needs more than a search of
    // `text` may do.
    std::optional<PrefixMatch> parse_prefix(std::string_view text) const;

    // Adds the anchored expressions of the inline patterns of `item`.
    static void collect_inline_regex_from_item(const RuleItem& item, RegexMap& cache);

    const Grammar& grammar() const { return grammar_; }
    const PegProgram& program() const { return *program_; }

private:
    Grammar grammar_;
    RegexMap terminal_regexes_;
    RegexMap inline_regexes_;
    std::shared_ptr<const PegProgram> program_ = std::make_shared<const PegProgram>();
};

// One search's matching state over one text: the remembered results, which
// later attempts at other positions share, and the nodes they refer to.
class PegMatcher {
public:
    PegMatcher(const PegProgram& program, std::string_view text, WorkBudget& budget);
    ~PegMatcher();
    PegMatcher(const PegMatcher&) = delete;
    PegMatcher& operator=(const PegMatcher&) = delete;

    // The match of the start rule at byte `pos` of the text (offsets in the
    // answer relative to `pos`), or nothing.  Throws WorkLimitExceeded.
    std::optional<PrefixMatch> match_at(std::size_t pos);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// True when some item of the grammar is a capture.
bool has_capture_items(const Grammar& g);

}  // namespace morlix::grammar
